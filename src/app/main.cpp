#include "autostart.h"
#include "command_line.h"
#include "feed_command.h"
#include "history_command.h"
#include "modes.h"
#include "schedule_commands.h"
#include "session.h"
#include "window_loader.h"

#include <cstdio>

#ifndef MMS_VERSION
#define MMS_VERSION "0"
#endif

int main(int argc, char** argv)
{
    PrepareProcess();
    CommandLine cl;
    std::string why;
    if (ParseCommandLine(argc, argv, &cl, &why) != 0) {
        fprintf(stderr, "MmsScheduler: %s\nTry 'MmsScheduler --help'.\n", why.c_str());
        return 2;
    }
    if (cl.mode == CommandLine::kHelp) {
        fputs(UsageText(cl.dir.empty() ? cl.dir : ShownFolder(cl.dir)).c_str(), stdout);
        return 0;
    }
    if (cl.mode == CommandLine::kVersion) {
        printf("MmsScheduler %s\n", MMS_VERSION);
        return 0;
    }
    if (!PrepareFolder(cl, &why)) {
        PrintProblem(why);
        return 1;
    }
    if (const std::string note = OtherSchedulesNote(cl); !note.empty()) {
        PrintProblem(note);
    }
    switch (cl.mode) {
    case CommandLine::kList:
        return RunList(cl);
    case CommandLine::kShow:
        return RunShow(cl);
    case CommandLine::kAdd:
    case CommandLine::kEdit:
    case CommandLine::kRemove:
    case CommandLine::kEnable:
    case CommandLine::kDisable:
        return RunScheduleEdit(cl);
    case CommandLine::kRecord:
        return RunRecord(cl);
    case CommandLine::kHistory:
        return RunHistory(cl);
    case CommandLine::kFeed:
        return RunFeed(cl);
    case CommandLine::kWindow:
        return RunWindow(cl, argc, argv);
    case CommandLine::kInstallAutostart:
    case CommandLine::kRemoveAutostart:
        return RunAutostart(cl);
    case CommandLine::kHelp:
    case CommandLine::kVersion:
    case CommandLine::kHeadless:
        break;
    }
    return RunHeadless(cl);
}
