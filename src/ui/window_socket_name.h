#pragma once

// Where the window of a folder listens, apart from Qt so that it can be
// tested on its own.

#include <string>

// The path of the local socket of the window on folder (its absolute path,
// bytes as the file system has them): "MmsScheduler.window" in the folder when
// that path is UTF-8 and fits a socket address; otherwise, for a folder named
// in CP949 say, "MmsScheduler-HASH.window" (16 hexadecimal digits of a hash of
// the folder's bytes) in runtime_dir ($XDG_RUNTIME_DIR), or in /tmp when
// runtime_dir is null or cannot hold it. The same folder always gives the
// same path, and the path is always UTF-8.
std::string WindowSocketPath(const std::string& folder, const char* runtime_dir);
