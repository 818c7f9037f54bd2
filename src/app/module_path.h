#pragma once

#include <string>

// Opens one of the program's modules: beside the program in the build tree,
// or in the program's own library folder once installed. Gives null with
// *why set (the loader's last error) when neither loads; *path is the file
// that was opened, or the last one tried.
void* OpenProgramModule(const char* file, std::string* path, std::string* why);
