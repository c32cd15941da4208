// Moving a finished file into place: the stand-in for a write-through move.
#pragma once

#include <string>

namespace tq::platform {

// Renames `from` to `to`. With `replace` false the move never replaces a
// file: it fails with EEXIST when `to` exists, also when it appeared an
// instant before. False with errno set on failure.
bool move_file(const std::string& from, const std::string& to, bool replace);

// Syncs the folder that holds `path`, so that a move into it is on disk.
// A folder that cannot be opened (write and search permission without read)
// is synced through its file system, by `file_descriptor`, a file in it.
// False with errno set when neither works.
bool sync_folder_of(const std::string& path, int file_descriptor);

}  // namespace tq::platform
