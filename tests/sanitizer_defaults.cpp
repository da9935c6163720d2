// The settings of AddressSanitizer, UndefinedBehaviorSanitizer and
// LeakSanitizer for the test programs of the sanitizer build. The runtimes
// read them before main; the environment's own *SAN_OPTIONS still win.

extern "C" {

const char* __asan_default_options() {
  // The task stacks are switched with swapcontext, which the runtime announces
  // (start/finish_switch_fiber); a frame seen after a switch is not an overflow.
  return "detect_stack_use_after_return=0:strict_init_order=1:abort_on_error=0:print_summary=1";
}

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// Leaks of libraries that are not ours, each with its reason.
const char* __lsan_default_suppressions() {
  return
      // GLib's type system, GIO's D-Bus connection and libsecret's service proxy
      // are process-wide, made once and never freed by design.
      "leak:g_type_register_static\n"
      "leak:g_type_register_fundamental\n"
      "leak:g_type_add_interface_static\n"
      "leak:g_type_class_ref\n"
      "leak:g_bus_get_sync\n"
      "leak:libsecret-1.so\n"
      // SpiderMonkey keeps its process-wide tables (atoms, helper threads) until JS_ShutDown.
      "leak:libmozjs-102.so\n";
}

}  // extern "C"
