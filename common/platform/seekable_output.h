// Whether an output can take a writer that goes back over what it wrote (a
// header whose sizes are filled in once the data is known: WAVE, M4A, FLAC's
// STREAMINFO). A pipe cannot: such a run is refused before the input is read,
// instead of streaming the whole output and failing at its end.
#pragma once

#include <filesystem>

namespace tq::platform {

// False when what stands at `output` (a link followed) cannot be sought: a
// FIFO, a socket, or a character device that refuses a seek (a terminal).
// True when nothing stands there yet, for a regular file, a directory or a
// block device (their own writers report what is wrong with them), for a
// device that seeks (as /dev/null does), and when the device cannot be
// opened to be asked (the writer then reports the failed open).
bool output_can_seek(const std::filesystem::path& output);

}  // namespace tq::platform
