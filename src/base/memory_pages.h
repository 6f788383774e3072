#pragma once
// Giving resident pages of a buffer back to the system while the buffer stays allocated.

#include <cstddef>

namespace memory_pages {

// Gives the whole pages of [data + from, data + to) back to the system; they read as zero when touched again.
// Only for bytes of a buffer whose contents no longer matter (past a container's size, a spent hand-over).
void Release(const void* data, size_t from, size_t to);

}  // namespace memory_pages
