#pragma once

#include "command_line.h"

// The window mode: opens the window module from the program's own folder and
// runs the window over the store. With no display, or without the module, it
// says so on standard error and runs headless.
int RunWindow(const CommandLine& cl, int argc, char** argv);

// Whether a window can be opened here; *why says why not.
bool DisplayAvailable(std::string* why);
