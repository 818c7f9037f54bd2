/*
 * Turns SIGINT and SIGTERM into a request on one StopSignal, built before the handlers can run.
 */
#include "quit_signals.h"

#include <csignal>

namespace {

StopSignal& Quit()
{
    static StopSignal quit;
    return quit;
}

void OnSignal(int)
{
    Quit().Request();
}

}  // namespace

StopSignal& QuitOnSignals()
{
    StopSignal& quit = Quit();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    return quit;
}
