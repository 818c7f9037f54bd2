#pragma once

#include <cstdint>

// The space left for this user's files on the file system of the file open
// as fd, in bytes; -1 when it is not known (the call failed, or fd is a pipe
// or on a file system that keeps no count of blocks).
int64_t FreeSpaceOf(int fd);
