#include "recorded_files_box.h"

#include "ui_common.h"

#include <QDir>
#include <QEvent>
#include <QKeyEvent>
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
    AddLabel(owner, du, QStringLiteral("녹화된 파일들"), 7, 120, 75, 9);
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { OpenRecordedFile(m_list->row(item)); });
    connect(m_list, &QWidget::customContextMenuRequested, this, &CRecordedFilesBox::ShowMenu);
}

CRecordedFilesBox::~CRecordedFilesBox() = default;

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

void CRecordedFilesBox::Follow(const QString& dir)
{
    m_dir = dir;
    m_history = std::make_unique<CHistoryFollower>(dir.toStdString());
}

bool CRecordedFilesBox::Redraw()
{
    std::string why;
    if (m_history == nullptr || !m_history->Follow(&why)) {
        return false;
    }
    // The chosen line stays on its recording as new ones come in above it.
    const QListWidgetItem* current = m_list->currentItem();
    const QString chosen = current != nullptr ? current->data(Qt::UserRole).toString() : QString();
    m_list->clear();
    const auto& recordings = m_history->Recordings();
    for (auto r = recordings.rbegin(); r != recordings.rend(); ++r) {
        auto* item = new QListWidgetItem(RecordingLine(*r), m_list);
        item->setToolTip(OutcomeText(*r));  // the whole reason, which the row may cut
        const QString id = QString::fromStdString(r->entry.record.id);
        item->setData(Qt::UserRole, id);
        if (!chosen.isEmpty() && id == chosen) {
            m_list->setCurrentItem(item);
        }
    }
    TellRecordings();
    return true;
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
    const std::string title = TitleUtf8(item);
    for (const ShownRecording& r : m_history->Recordings()) {
        if (r.running && r.entry.record.type == item.type && r.entry.record.title == title) {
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
    if (!url.isValid() || !OpenWithDesktop(url)) {
        ShowWarning(m_owner, QStringLiteral("파일을 열 수 없습니다: ") + QString::fromStdString(path));
    }
}

void CRecordedFilesBox::OpenFolder()
{
    const QString folder = QDir(m_dir).absolutePath();
    if (!OpenWithDesktop(QUrl::fromLocalFile(folder))) {
        ShowWarning(m_owner, QStringLiteral("파일을 열 수 없습니다: ") + folder);
    }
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
