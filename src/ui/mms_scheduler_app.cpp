#include "mms_scheduler_app.h"

#include "mms_scheduler_dlg.h"
#include "tray_icon.h"
#include "ui_common.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdlib>
#include <memory>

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
    dlg.show();
    WriteRowsForCheck(dlg);
    QApplication::exec();
    return 0;
}
