#include "mms_scheduler_app.h"

#include "mms_scheduler_dlg.h"
#include "store_handle.h"
#include "tray_icon.h"
#include "ui_common.h"
#include "window_check_hook.h"
#include "window_listener.h"

#include <QApplication>
#include <QSocketNotifier>

#include <memory>

int CMmsSchedulerApp::InitInstance(const MmsWindowStart& start)
{
    // SIGINT or SIGTERM ends every event loop, a message box's included, as
    // closing the window would.
    bool stopped = false;
    std::unique_ptr<QSocketNotifier> stop;
    if (start.stop_fd >= 0) {
        stop = std::make_unique<QSocketNotifier>(start.stop_fd, QSocketNotifier::Read);
        QObject::connect(stop.get(), &QSocketNotifier::activated, [&stopped, &stop] {
            stop->setEnabled(false);
            stopped = true;
            QCoreApplication::exit(0);
        });
    }
    if (start.fatal != nullptr) {
        ShowWarning(nullptr, QString::fromUtf8(start.fatal));
        return 1;
    }
    CWindowListener listener(std::string(start.dir != nullptr ? start.dir : "."));
    if (listener.AskOrListen() == CWindowListener::Start::kOtherShown) {
        return 0;
    }
    auto take_over = [&start] { return start.take_over(start.take_over_ctx); };
    if (start.editing_only == 0 && take_over() != 1) {
        ShowWarning(nullptr, QStringLiteral("스케쥴러를 시작할 수 없습니다."));
        return 1;
    }
    if (start.notice != nullptr && *start.notice != '\0') {
        ShowWarning(nullptr, QString::fromUtf8(start.notice));
        if (stopped) {
            return 0;
        }
    }
    CStoreHandle store(start.store);
    QtNotificationArea area;
    CMmsSchedulerDlg dlg(&store, &area);
    QObject::connect(&dlg, &QDialog::finished, qApp, &QCoreApplication::quit);
    QObject::connect(&listener, &CWindowListener::ShowRequested, &dlg, &CMmsSchedulerDlg::ShowFromElsewhere);
    dlg.FollowHistory(start.dir != nullptr ? start.dir : ".");
    InstallWindowCheckHook(&dlg);
    if (start.editing_only != 0) {
        dlg.EditBesideScheduler(take_over);
    }
    if (start.autostart_installed != nullptr && start.set_autostart != nullptr) {
        dlg.SetAutostart(AutostartSwitch{
            [&start] { return start.autostart_installed(start.autostart_ctx) == 1; },
            [&start](bool on) {
                const char* why = start.set_autostart(start.autostart_ctx, on ? 1 : 0);
                return why == nullptr ? QString() : QString::fromUtf8(why);
            }});
    }
    dlg.CheckHangulFont();
    dlg.show();
    QApplication::exec();
    return 0;
}
