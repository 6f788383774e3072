#pragma once
// Giving resident pages back to the system: of a buffer that stays allocated, and of the heap's freed blocks.

#include <cstddef>

namespace memory_pages {

// Gives the whole pages of [data + from, data + to) back to the system; they read as zero when touched again.
// Only for bytes of a buffer whose contents no longer matter (past a container's size, a spent hand-over).
void Release(const void* data, size_t from, size_t to);

// Gives the pages of the blocks the allocator holds freed back to the system. A burst (the software renderer
// bins every drawn point anew for each frame and frees the bins after it) leaves its freed blocks resident,
// scattered between blocks in use, where the allocator reuses them but never returns them. Walks every free
// block: for a quiet moment, not for every frame (the next burst faults the pages in again).
void ReturnFreeHeap();

// Gives back the free memory at the top of the calling thread's own heap arena, which ReturnFreeHeap does not
// reach: a worker thread's arena keeps what its last jobs freed at its top (a frame read, a decode's scratch),
// resident, since the allocator trims an arena's top only beyond the threshold KeepFreedHeapForReuse sets. For
// a worker thread at a quiet moment, as a job of its own.
void ReturnThreadHeapTop();

// Has the allocator keep what is freed for reuse while the program works, rather than give it back to the
// system at once and fault it in again at the next allocation. Every frame shown replaces clouds of hundreds of
// kilobytes (their arrays, index and vertex buffers, the software renderer's copies): by default each such
// block came from the system and went back to it, and the pages faulted in anew for the next frame took a
// sixth of the GUI thread's time while a recording played. Blocks up to 32 MiB come from the heap, and the
// heap's top is given back only beyond 256 MiB; ReturnFreeHeap gives the rest back at rest. Call once at the
// start, before other threads allocate.
void KeepFreedHeapForReuse();

}  // namespace memory_pages
