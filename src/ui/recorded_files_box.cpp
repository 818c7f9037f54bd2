#include "recorded_files_box.h"

#include "ui_common.h"

#include <QDir>
#include <QFile>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>

CRecordedFilesBox::CRecordedFilesBox(QWidget* owner, const DialogUnits& du,
                                     std::function<void(const ShownRecording&)> tell)
    : QObject(owner), m_owner(owner), m_list(new QListWidget(owner)), m_tell(std::move(tell))
{
    // The history, newest first, in its own order.
    m_list->setObjectName("control1022");
    m_list->setGeometry(du.Rect(7, 129, 209, 79));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->installEventFilter(this);
    m_label = AddLabel(owner, du, QStringLiteral("녹화된 파일들"), 7, 120, 75, 9);
    m_labelAtSeed = m_label->geometry();
    m_listAtSeed = m_list->geometry();
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { OpenRecordedFile(m_list->row(item)); });
    connect(m_list, &QWidget::customContextMenuRequested, this, &CRecordedFilesBox::ShowMenu);
}

CRecordedFilesBox::~CRecordedFilesBox() = default;

void CRecordedFilesBox::Stretch(int wider, int lower, int taller)
{
    m_label->setGeometry(m_labelAtSeed.translated(0, lower));
    m_list->setGeometry(m_listAtSeed.translated(0, lower).adjusted(0, 0, wider, taller));
}

bool CRecordedFilesBox::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in the box opens the file instead of closing the window.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OpenRecordedFile(m_list->currentRow());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void CRecordedFilesBox::Follow(const std::string& dir)
{
    m_dir = QFile::decodeName(QByteArray::fromStdString(dir));
    m_history = std::make_unique<CHistoryFollower>(dir);
}

bool CRecordedFilesBox::Redraw()
{
    std::string why;
    if (m_history == nullptr) {
        return false;
    }
    if (!m_history->Follow(&why)) {
        ShowRunningSizes();
        return false;
    }
    // The chosen line stays on its recording as new ones come in above it.
    const QListWidgetItem* current = m_list->currentItem();
    const QString chosen = current != nullptr ? current->data(Qt::UserRole).toString() : QString();
    m_list->clear();
    const auto& recordings = m_history->Recordings();
    for (auto r = recordings.rbegin(); r != recordings.rend(); ++r) {
        auto* item = new QListWidgetItem(RecordingLine(*r), m_list);
        item->setToolTip(OutcomeTip(*r));
        const QString id = QString::fromStdString(r->entry.record.id);
        item->setData(Qt::UserRole, id);
        if (!chosen.isEmpty() && id == chosen) {
            m_list->setCurrentItem(item);
        }
    }
    TellRecordings();
    return true;
}

void CRecordedFilesBox::ShowRunningSizes()
{
    const auto& recordings = m_history->Recordings();
    for (int row = 0; row < m_list->count() && row < static_cast<int>(recordings.size()); ++row) {
        const ShownRecording& r = recordings[recordings.size() - 1 - static_cast<size_t>(row)];
        if (r.running) {
            m_list->item(row)->setText(RecordingLine(r));
        }
    }
}

void CRecordedFilesBox::TellRecordings()
{
    const bool first_read = !m_bHistoryTold;
    m_bHistoryTold = true;
    for (const ShownRecording& r : m_history->Recordings()) {
        const auto told = m_toldRecordings.find(r.entry.record.id);
        const bool news = told == m_toldRecordings.end() ? !first_read : !told->second && r.entry.ended;
        m_toldRecordings[r.entry.record.id] = r.entry.ended;
        if (news) {
            m_tell(r);
        }
    }
}

bool CRecordedFilesBox::Records(const ScheduleItem& item) const
{
    if (m_history == nullptr) {
        return false;
    }
    for (const ShownRecording& r : m_history->Recordings()) {
        if (r.running && IsRecordOf(r.entry.record, item)) {
            return true;
        }
    }
    return false;
}

void CRecordedFilesBox::OpenRecordedFile(int row)
{
    const auto& recordings = m_history != nullptr ? m_history->Recordings() : std::vector<ShownRecording>{};
    if (row < 0 || row >= static_cast<int>(recordings.size())) {
        return;
    }
    const std::string& path = recordings[recordings.size() - 1 - static_cast<size_t>(row)].entry.record.file;
    const QUrl url = RecordedFileUrl(m_dir, path);
    QString why;
    if (!url.isValid() || !OpenWithDesktop(url, &why)) {
        ShowCannotOpen(QString::fromStdString(path), why);
    }
}

void CRecordedFilesBox::OpenFolder()
{
    const QString folder = QDir(m_dir).absolutePath();
    QString why;
    if (!OpenWithDesktop(QUrl::fromLocalFile(folder), &why)) {
        ShowCannotOpen(folder, why);
    }
}

void CRecordedFilesBox::ShowCannotOpen(const QString& what, const QString& why)
{
    const QString text = QStringLiteral("파일을 열 수 없습니다: ") + what;
    ShowWarning(m_owner, why.isEmpty() ? text : text + QLatin1Char('\n') + why);
}

void CRecordedFilesBox::ShowMenu(const QPoint& pos)
{
    auto* menu = new QMenu(m_owner);
    menu->setObjectName("filesMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* file = menu->addAction(QStringLiteral("파일 열기"));
    QAction* folder = menu->addAction(QStringLiteral("폴더 열기"));
    file->setObjectName("openFile");
    folder->setObjectName("openFolder");
    file->setEnabled(m_list->currentRow() >= 0);
    connect(file, &QAction::triggered, this, [this] { OpenRecordedFile(m_list->currentRow()); });
    connect(folder, &QAction::triggered, this, &CRecordedFilesBox::OpenFolder);
    menu->popup(m_list->viewport()->mapToGlobal(pos));
}
