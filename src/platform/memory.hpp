#pragma once
// Room for large byte buffers. On this kind of machine a fault per fresh
// 4 KiB page costs more than the copy into it, so a large buffer asks the
// kernel to back it with huge pages (where it offers them) before it is filled.

#include <cstddef>
#include <string>

namespace qm_vaviz::memory {

// Buffers of this size or more are backed with huge pages where the kernel allows.
inline constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;

// Makes room for at least `size` bytes in `text` (its content kept); nothing
// happens when the room is already there.
void reserve(std::string& text, std::size_t size);

// Makes room for `more` bytes after the current content, growing by at least
// half the current room, so that a buffer filled piece by piece moves rarely.
void reserve_more(std::string& text, std::size_t more);

// Called first thing in a program: freed memory below 32 MiB a block stays
// with the process (up to 64 MiB of it) for the next allocation instead of
// going back to the system and being faulted in again page by page.
void keep_freed_memory();

// A buffer this large or larger is given back to the system when released.
inline constexpr std::size_t kGivenBack = std::size_t{8} << 20;

// Frees `text`. A large one goes back to the system with the free end of the
// heap it came from (a worker thread's heap keeps that for good otherwise),
// and so does what lies free in every heap; a smaller one is just freed.
void release(std::string&& text);

// Gives back to the system what lies free in every heap and at the main
// heap's end: what `keep_freed_memory` keeps for work that comes in bursts,
// once the burst is over.
void give_back_freed();

}  // namespace qm_vaviz::memory
