// The window module: the entry point the program opens with dlopen. Besides
// the window classes it carries one piece that serves only the real-window
// check, window_check_hook.h (the rows the list drew, written to the file
// MMS_WINDOW_ROWS names, for scripts/window-check).

#include "window_module.h"

#include "mms_scheduler_app.h"
#include "ui_common.h"

#include <QApplication>

extern "C" __attribute__((visibility("default"))) int MmsRunWindow(const MmsWindowStart* start)
{
    if (start == nullptr || start->abi != MMS_WINDOW_ABI) {
        return 1;
    }
    int argc = start->argc;
    QApplication app(argc, start->argv);
    QApplication::setApplicationName(QString::fromLatin1(kAppName));
    QApplication::setFont(DialogFont());
    QApplication::setWindowIcon(AppIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    CMmsSchedulerApp theApp;
    return theApp.InitInstance(*start);
}
