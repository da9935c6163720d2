/*
 * Turns errors into the text the page receives, and uncaught exceptions into internal errors.
 */
#include "core/error.hpp"

#include <new>

namespace qm_vaviz {

std::string_view VavizError::prefix(Kind kind) {
  // There is no default case, so compilers can warn when a new Kind lacks a prefix.
  switch (kind) {
    case Kind::SessionExpired: return "session_expired";
    case Kind::StepUpRequired: return "step_up_required";
    case Kind::FactorUnapproved: return "factor_unapproved";
    case Kind::InvalidVaultRef: return "invalid vault ref";
    case Kind::SecretResolution: return "secret resolution failed";
    case Kind::Http: return "http error";
    case Kind::Store: return "store error";
    case Kind::Oauth2: return "oauth2 error";
    case Kind::Internal: return "internal error";
    case Kind::Plain: return "";
  }
  return "error";
}

std::string VavizError::display() const {
  // Without this exit a plain sentence would start with ": ".
  if (kind_ == Kind::Plain) return message_;
  std::string text(prefix(kind_));
  text += ": ";
  text += message_;
  return text;
}

VavizError internal_error(std::exception_ptr failure) {
  try {
    // A null pointer must not be rethrown; it falls through to the general text at the end.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return VavizError::internal("out of memory");
  } catch (const std::exception& thrown) {
    return VavizError::internal(thrown.what());
  } catch (...) {
  }
  return VavizError::internal("the command failed unexpectedly");
}

VavizError session_gone() { return VavizError::session_expired("you are not signed in to Plorvex"); }

}  // namespace qm_vaviz
