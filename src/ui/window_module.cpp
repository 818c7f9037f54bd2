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
