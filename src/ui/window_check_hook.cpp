#include "window_check_hook.h"

#include "mms_scheduler_dlg.h"

#include <QEvent>
#include <QSaveFile>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>

namespace {

// Waits for the first paint of the list, then writes the rows once.
class FirstPaintWriter : public QObject {
public:
    FirstPaintWriter(const CMmsSchedulerDlg* dlg, QString path, QObject* parent)
        : QObject(parent), m_dlg(dlg), m_path(std::move(path))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After the paint has been delivered, not before it.
            QTimer::singleShot(0, this, [this] {
                WriteRows();
                deleteLater();
            });
        }
        return false;
    }

private:
    // Written whole or not at all, so the check never reads half a list.
    void WriteRows() const
    {
        QSaveFile f(m_path);
        if (!f.open(QIODevice::WriteOnly)) {
            return;
        }
        for (const QString& row : m_dlg->RowTexts()) {
            f.write(row.toUtf8());
            f.write("\n");
        }
        f.commit();
    }

    const CMmsSchedulerDlg* m_dlg;
    QString m_path;
};

}  // namespace

void InstallWindowCheckHook(CMmsSchedulerDlg* dlg)
{
    const char* path = getenv("MMS_WINDOW_ROWS");
    if (path == nullptr || *path == '\0') {
        return;
    }
    auto* list = dlg->findChild<QTreeWidget*>(QStringLiteral("m_scheduleList"));
    if (list == nullptr) {
        return;
    }
    list->viewport()->installEventFilter(new FirstPaintWriter(dlg, QString::fromLocal8Bit(path), dlg));
}
