#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/memory.hpp"

namespace qm_vaviz {
namespace {

long resident_kib() {
  long pages = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Freed memory stays with the process, as the programs arrange at start; a
// large answer made on a worker thread and released still leaves it, and a
// small one is simply freed.
TEST(Memory, ALargeBufferMadeOnAWorkerGoesBackToTheSystemWhenReleased) {
  memory::keep_freed_memory();
  constexpr std::size_t kSize = std::size_t{24} << 20;
  std::string made;
  std::thread([&made] {
    memory::reserve(made, kSize);
    made.assign(kSize, 'x');
  }).join();
  const long before = resident_kib();
  memory::release(std::move(made));
  EXPECT_LT(resident_kib(), before - 16 * 1024);
  EXPECT_EQ(made.capacity(), std::string().capacity());

  std::string small(1000, 'y');
  memory::release(std::move(small));
  EXPECT_EQ(small.capacity(), std::string().capacity());
}

}  // namespace
}  // namespace qm_vaviz
