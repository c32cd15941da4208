// Large buffers that are filled once and then read many times (a whole
// decoded signal) cost one page fault per 4 KiB page on first touch, which
// on virtual machines can outweigh the work done on the data. Asking for
// transparent huge pages before the first touch turns most of those into one
// fault per 2 MiB.
#pragma once

#include <cstddef>

namespace tq::platform {

// Advises the kernel that the whole 2 MiB pages inside [data, data + bytes)
// may be backed by huge pages. Call it before the memory is first written.
// Only a hint: nothing happens where the system does not offer them, and the
// contents and addresses are unchanged either way.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace tq::platform
