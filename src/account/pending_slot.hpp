#pragma once
// One pending sign-in flow behind its own mutex: single sign-on and the
// browser step-up each keep at most one, in memory only. The mutex is held
// only for the step given to `with`, never across a request.

#include <mutex>
#include <optional>
#include <utility>

namespace qm_vaviz {

template <class T>
class PendingSlot {
 public:
  // Runs `step` on the slot's content under the lock.
  template <class Step>
  auto with(Step step) {
    std::lock_guard guard(lock_);
    return step(value_);
  }
  void put(T value) {
    with([&](std::optional<T>& slot) { slot = std::move(value); });
  }
  void clear() {
    with([](std::optional<T>& slot) { slot.reset(); });
  }
  bool has() {
    return with([](std::optional<T>& slot) { return slot.has_value(); });
  }
  // Takes the content out, leaving the slot empty.
  std::optional<T> take() {
    return with([](std::optional<T>& slot) {
      std::optional<T> taken;
      taken.swap(slot);
      return taken;
    });
  }

 private:
  std::mutex lock_;
  std::optional<T> value_;
};

}  // namespace qm_vaviz
