#pragma once

#include <string>

// Opens one of the program's modules: beside the program in the build tree,
// or in the program's own library folder once installed. Gives null with
// *why set (the loader's last error) when neither loads; *path is the file
// that was opened, or the last one tried.
void* OpenProgramModule(const char* file, std::string* path, std::string* why);

// The path of one of the program's helper programs, found as its modules
// are: beside the program, or in the program's own library folder; the
// installed one when neither holds it (running it then says it is missing).
std::string ProgramHelperPath(const char* file);

// The helper that tidies web recordings.
constexpr const char* kTidyHelperFile = "mmsscheduler-tidy";
