#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace qm_vaviz::memory {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr int kKeptFreed = 64 << 20;          // the trim threshold: free memory a heap's end keeps
constexpr int kTrimWhileReleasing = 1 << 20;  // the same while a large buffer is released

// The whole huge pages inside [begin, end) are advised; a kernel without them
// (or with them turned off) ignores the advice, and so does this code.
void advise_huge_pages(const char* begin, const char* end) {
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kHugePage - 1);
  if (last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void reserve(std::string& text, std::size_t size) {
  if (size <= text.capacity()) return;
  text.reserve(size);
  if (text.capacity() < kLargeBuffer) return;
  // Only the part not yet written is still unfaulted.
  advise_huge_pages(text.data() + text.size(), text.data() + text.capacity());
}

void reserve_more(std::string& text, std::size_t more) {
  const std::size_t wanted = text.size() + more;
  if (wanted <= text.capacity()) return;
  reserve(text, std::max(wanted, text.capacity() + text.capacity() / 2));
}

void keep_freed_memory() {
  // The largest threshold glibc's own adjustment would reach, fixed from the start.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, kKeptFreed);
}

void release(std::string&& text) {
  if (text.capacity() < kGivenBack) {
    std::string().swap(text);
    return;
  }
  // A heap's free end is given back only when a free leaves more than the
  // trim threshold there, and a worker thread's heap (64 MiB at most) never
  // does under kKeptFreed; malloc_trim gives back the main heap's end and the
  // free blocks inside every heap, never another heap's end.
  static std::mutex releasing;
  const std::lock_guard lock(releasing);
  (void)::mallopt(M_TRIM_THRESHOLD, kTrimWhileReleasing);
  std::string().swap(text);
  (void)::mallopt(M_TRIM_THRESHOLD, kKeptFreed);
  (void)::malloc_trim(0);
}

void give_back_freed() { (void)::malloc_trim(0); }

}  // namespace qm_vaviz::memory
