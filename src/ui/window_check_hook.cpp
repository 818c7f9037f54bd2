#include "window_check_hook.h"

#include "mms_scheduler_dlg.h"

#include <QEvent>
#include <QSaveFile>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>

namespace {

// Written whole or not at all, so the check never reads half a list.
void WriteWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(bytes);
        f.commit();
    }
}

// Watches the list's paints and writes the rows when they differ from the
// ones written last.
class PaintedRowsWriter : public QObject {
public:
    PaintedRowsWriter(const CMmsSchedulerDlg* dlg, QString path, QObject* parent)
        : QObject(parent), m_dlg(dlg), m_path(std::move(path))
    {
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // After the paint has been delivered, not before it.
            QTimer::singleShot(0, this, [this] { WriteRows(); });
        }
        return false;
    }

private:
    void WriteRows()
    {
        QByteArray bytes;
        for (const QString& row : m_dlg->RowTexts()) {
            bytes += row.toUtf8() + '\n';
        }
        if (m_written && bytes == m_last) {
            return;
        }
        WriteWhole(m_path, bytes);
        m_last = bytes;
        m_written = true;
    }

    const CMmsSchedulerDlg* m_dlg;
    QString m_path;
    QByteArray m_last;
    bool m_written = false;
};

QString PathFrom(const char* variable)
{
    const char* path = getenv(variable);
    return path == nullptr ? QString() : QString::fromLocal8Bit(path);
}

}  // namespace

void InstallWindowCheckHook(CMmsSchedulerDlg* dlg)
{
    const QString status = PathFrom("MMS_WINDOW_STATUS");
    if (!status.isEmpty()) {
        QObject::connect(dlg, &CMmsSchedulerDlg::StatusTextChanged, dlg,
                         [status](const QString& text) { WriteWhole(status, text.toUtf8()); });
    }
    const QString rows = PathFrom("MMS_WINDOW_ROWS");
    auto* list = dlg->findChild<QTreeWidget*>(QStringLiteral("m_scheduleList"));
    if (rows.isEmpty() || list == nullptr) {
        return;
    }
    list->viewport()->installEventFilter(new PaintedRowsWriter(dlg, rows, dlg));
}
