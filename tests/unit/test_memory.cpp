#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// What the programs keep of freed memory for the next burst of work goes back
// to the system when asked, once the burst is over.
TEST(Memory, FreedMemoryKeptForTheNextBurstGoesBackWhenAsked) {
  memory::keep_freed_memory();
  std::vector<std::string> blocks(48);
  for (std::string& block : blocks) block.assign(std::size_t{1} << 20, 'z');
  const long filled = resident_kib();
  blocks.clear();
  blocks.shrink_to_fit();
  const long kept = resident_kib();
  EXPECT_GT(kept, filled - 16 * 1024);  // freed, but still the process's
  memory::give_back_freed();
  EXPECT_LT(resident_kib(), kept - 32 * 1024);
}

}  // namespace
}  // namespace qm_vaviz
