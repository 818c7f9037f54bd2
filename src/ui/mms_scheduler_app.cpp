#include "mms_scheduler_app.h"

#include "mms_scheduler_dlg.h"
#include "tray_icon.h"
#include "ui_common.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdlib>

namespace {

// MMS_WINDOW_ROWS names a file that gets the rows as drawn, for the checks
// that drive the real window from outside.
void WriteRowsForCheck(const CMmsSchedulerDlg& dlg)
{
    const char* path = getenv("MMS_WINDOW_ROWS");
    if (path == nullptr || *path == '\0') {
        return;
    }
    QFile f(QString::fromLocal8Bit(path));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QStringList rows = dlg.RowTexts();
        for (const QString& row : rows) {
            f.write(row.toUtf8());
            f.write("\n");
        }
    }
}

}  // namespace

int CMmsSchedulerApp::InitInstance(const MmsWindowStart& start)
{
    if (start.fatal != nullptr) {
        ShowWarning(nullptr, QString::fromUtf8(start.fatal));
        return 1;
    }
    if (start.notice != nullptr && *start.notice != '\0') {
        ShowWarning(nullptr, QString::fromUtf8(start.notice));
    }
    CStoreHandle store(start.store);
    QtNotificationArea area;
    CMmsSchedulerDlg dlg(&store, &area);
    QObject::connect(&dlg, &QDialog::finished, qApp, &QCoreApplication::quit);
    // SIGINT or SIGTERM closes the window like its close box.
    QSocketNotifier* stop = nullptr;
    if (start.stop_fd >= 0) {
        stop = new QSocketNotifier(start.stop_fd, QSocketNotifier::Read, &dlg);
        QObject::connect(stop, &QSocketNotifier::activated, &dlg, [&dlg, stop] {
            stop->setEnabled(false);
            dlg.reject();
        });
    }
    dlg.show();
    WriteRowsForCheck(dlg);
    QApplication::exec();
    return 0;
}
