#pragma once
// How the process's allocator treats large buffers. The live pipeline's frames, rings and hand-over buffers are
// hundreds of kilobytes to megabytes each; left to the allocator's defaults, a freed one raises the threshold
// for mapped blocks, later frames come from the threads' heaps instead, and what they leave between them stays
// resident. Set once at start, before the first thread.

#include <cstddef>

namespace allocator_policy {

// Blocks of `kMappedFrom` bytes or more get mappings of their own and go back to the system when freed; the
// heaps give back what they hold free beyond `kTrimFrom` bytes at their top.
constexpr int kMappedFrom = 128 * 1024;
constexpr int kTrimFrom = 1024 * 1024;

// True when the allocator took both settings (false under allocators that have none, such as the sanitizers').
bool ApplyForLargeBuffers();

// Gives the whole pages of [data + from, data + to) back to the system; they read as zero when touched again.
// Only for bytes of a buffer whose contents no longer matter (past a container's size, a spent hand-over).
void ReleasePages(const void* data, size_t from, size_t to);

}  // namespace allocator_policy
