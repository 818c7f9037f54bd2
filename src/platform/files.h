#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The size of the file at path; 0 when it cannot be read.
int64_t FileSize(const std::string& path);

// Reads the whole file at path into *out. Gives 0, or the errno of the open
// or read that failed.
int ReadWholeFile(const std::string& path, std::vector<uint8_t>* out);

// Replaces the file at path as one step, so a crash or a full disk leaves the
// old file whole: a stale temp is removed, temp is created fresh (never through
// a link) with the old file's mode (new_mode when there is none), written,
// synced and renamed over path, and the folder is synced. Gives 0, or the errno
// of the step that failed; temp is then removed and path is as it was.
int WriteFileAtomically(const std::string& path, const std::string& temp, const std::vector<uint8_t>& bytes,
                        mode_t new_mode);
