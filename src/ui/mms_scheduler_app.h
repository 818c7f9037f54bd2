#pragma once

#include "window_module.h"

// The program in window mode: shows the start-up messages, then runs the
// schedule list window until it closes.
class CMmsSchedulerApp {
public:
    // Gives the process's exit status. A QApplication must exist.
    int InitInstance(const MmsWindowStart& start);
};
