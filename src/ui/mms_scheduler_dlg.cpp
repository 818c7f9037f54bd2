#include "mms_scheduler_dlg.h"

#include "about_dlg.h"
#include "history_list.h"
#include "mms_schedule_add_dlg.h"
#include "phone_dlg.h"
#include "recorded_files_box.h"
#include "settings_dlg.h"
#include "store_handle.h"
#include "tray_icon.h"
#include "ui_common.h"
#include "schedule/schedule_row.h"
#include "schedule/source_types.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace {

// A top-level window with the window menu, minimise, maximise and close boxes.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                         Qt::WindowCloseButtonHint;

constexpr int kFollowStoreMs = 500;

}  // namespace

CMmsSchedulerDlg::CMmsSchedulerDlg(CStoreHandle* store, INotificationArea* area, QWidget* parent)
    : QDialog(parent), m_hIcon(AppIcon()), m_pStore(store), m_area(area)
{
    BuildControls(SetUpDialog(this, "CMmsSchedulerDlg", WindowTitle(), kWindowFlags, 223, 215));
    // The template's size is the least: the user may make it larger.
    setMinimumSize(m_plainSize);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    OnInitDialog();
}

CMmsSchedulerDlg::~CMmsSchedulerDlg()
{
    delete m_pTrayIcon;
}

void CMmsSchedulerDlg::BuildControls(const DialogUnits& du)
{
    auto* group = new QGroupBox(QStringLiteral("등록된 스케쥴"), this);
    group->setGeometry(du.Rect(7, 7, 209, 112));
    m_scheduleList = new QTreeWidget(this);
    m_scheduleList->setObjectName("m_scheduleList");
    m_scheduleList->setGeometry(du.Rect(7, 17, 209, 81));
    QPushButton* add = AddPushButton(this, du, QStringLiteral("추가"), "control1019", 10, 100, 38, 14);
    QPushButton* del = AddPushButton(this, du, QStringLiteral("삭제"), "control1020", 50, 100, 38, 14);
    QPushButton* edit = AddPushButton(this, du, QStringLiteral("수정"), "control1021", 90, 100, 38, 14);
    for (QPushButton* b : {add, del, edit}) {
        b->setFlat(true);
    }
    m_upperGrows = {group, m_scheduleList};
    m_upperMoves = {add, del, edit};
    m_files = new CRecordedFilesBox(this, du, [this](const ShownRecording& r) { TellRecording(r); });
    // The status line has room of its own below the lists, only while it
    // says something.
    m_statusText = new QLabel(this);
    m_statusText->setObjectName("statusText");
    m_statusText->setGeometry(du.Rect(7, 211, 209, 20));
    m_statusText->setWordWrap(true);
    m_statusText->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{group, m_scheduleList, add, del, edit, m_statusText}) {
        m_seedPlaces[w] = w->geometry();
    }
    m_plainSize = size();
    m_withStatusSize = QSize(width(), du.Y(234));

    // Tab order as the template lists them.
    setTabOrder(m_scheduleList, add);
    setTabOrder(add, del);
    setTabOrder(del, edit);
    group->lower();

    connect(add, &QPushButton::clicked, this, &CMmsSchedulerDlg::OnAddSchedule);
    connect(del, &QPushButton::clicked, this, &CMmsSchedulerDlg::OnDeleteSchedule);
    connect(edit, &QPushButton::clicked, this, &CMmsSchedulerDlg::OnEditSchedule);
}

void CMmsSchedulerDlg::OnInitDialog()
{
    // What the other scheduler wrote before it let go is its own, not news
    // for this window's status line.
    m_takeOver = new CTakeOverPoller(this, m_pStore, {[this] { RedrawHistory(); }, [this] { TookOver(); }});
    setWindowIcon(m_hIcon);
    CreateTrayIcon();
    SetUpColumns();
    m_nDrawnGeneration = m_pStore->Generation();
    const int n = m_pStore->Count();
    for (int i = 0; i < n; ++i) {
        InsertScheduleRow(i);
    }
    TrackSelection();
    m_scheduleList->setFocus();
    m_followTimer = new QTimer(this);
    connect(m_followTimer, &QTimer::timeout, this, &CMmsSchedulerDlg::FollowStore);
    m_followTimer->start(kFollowStoreMs);
}

void CMmsSchedulerDlg::EditBesideScheduler(std::function<int()> take_over)
{
    SetStatusText(QStringLiteral("다른 MmsScheduler가 이 폴더의 녹음을 하고 있습니다. 이 창은 스케쥴만 고칩니다."));
    m_takeOver->Start(std::move(take_over));
    RedrawAllRows();  // the recording marks are now the other scheduler's
}

void CMmsSchedulerDlg::TookOver()
{
    SetStatusText(QString());
    RedrawAllRows();  // the recording marks are this window's own again
}

QString CMmsSchedulerDlg::StatusText() const
{
    return m_statusText->text();
}

void CMmsSchedulerDlg::SetStatusText(const QString& text)
{
    // The status line's room comes and goes below the lists, whatever size the user gave the window.
    const bool had_room = !m_statusText->text().isEmpty();
    const bool room = !text.isEmpty();
    const int room_height = m_withStatusSize.height() - m_plainSize.height();
    const int new_height = height() + (room == had_room ? 0 : room ? room_height : -room_height);
    m_statusText->setText(text);
    m_statusText->setVisible(room);
    setMinimumSize(room ? m_withStatusSize : m_plainSize);
    resize(width(), new_height);
    LayOutControls();
    emit StatusTextChanged(text);
}

void CMmsSchedulerDlg::FollowStore()
{
    if (m_pStore->Generation() != m_nDrawnGeneration) {
        RedrawAllRows();
    }
    RedrawHistory();
}

void CMmsSchedulerDlg::FollowHistory(const std::string& dir)
{
    m_strDir = dir;
    m_files->Follow(dir);
    RedrawHistory();
}

void CMmsSchedulerDlg::RedrawHistory()
{
    if (m_files->Redraw() && EditingOnly()) {
        RedrawAllRows();  // the other scheduler's recording marks come from the history
    }
}

void CMmsSchedulerDlg::TellRecording(const ShownRecording& r)
{
    const QString title = NoticeTitle(r);
    if (m_pTrayIcon->ShowMessage(title, OutcomeText(r))) {
        return;
    }
    // The status line gives outcomes only, and only of this window's own
    // scheduler: a start shows in the box.
    if (r.entry.ended && !EditingOnly()) {
        SetStatusText(title + QStringLiteral(": ") + OutcomeText(r));
    }
}

bool CMmsSchedulerDlg::ConfirmEnd()
{
    if (m_bEndConfirmed || EditingOnly()) {
        return true;
    }
    // The jobs, not the marks: a catch-up records without marking its entry.
    return m_pStore->RunningJobs() == 0 || AskQuestion(this, QStringLiteral("녹화 중인 방송이 있습니다. 끝낼까요?"));
}

void CMmsSchedulerDlg::done(int result)
{
    if (ConfirmEnd()) {
        QDialog::done(result);
    }
}

void CMmsSchedulerDlg::NoteDrawnChange()
{
    if (m_bRedrawingAll) {
        return;
    }
    const int64_t now = m_pStore->Generation();
    if (now - m_nDrawnGeneration <= 1) {
        m_nDrawnGeneration = now;
    }
}

void CMmsSchedulerDlg::CreateTrayIcon()
{
    m_pTrayIcon = new CTrayIcon(this, m_area, [this](TrayCommand command) {
        switch (command) {
        case TrayCommand::kOpen:
            OnTrayOpen();
            break;
        case TrayCommand::kAutostart:
            OnTrayAutostart();
            break;
        case TrayCommand::kExit:
            OnTrayExit();
            break;
        case TrayCommand::kSettings:
            OnSettings();
            break;
        case TrayCommand::kPhone:
            OnPhone();
            break;
        }
    });
    m_area->SetEventHandler([this](TrayEvent event) { OnTrayNotify(event); });
}

template <class Draw>
void CMmsSchedulerDlg::ShowEdit(int result, int rows_after, Draw draw_change)
{
    if (result == -1) {
        ShowWarning(this, QStringLiteral("다른 곳에서 스케쥴이 바뀌었습니다. 새 목록을 보여 줍니다."));
        RedrawList();
        return;
    }
    const int count = m_pStore->Count();
    if (count == rows_after) {
        draw_change();
    } else if (count != m_scheduleList->topLevelItemCount()) {
        RedrawList();  // another editor's changes came with this one
    }
    if (result == 0) {
        ShowWarning(this, QStringLiteral("스케쥴을 파일에 저장하지 못했습니다. 바뀐 내용은 이 창에만 있습니다."));
    }
}

void CMmsSchedulerDlg::OnAddSchedule()
{
    CMmsScheduleAddDlg editor(this);
    editor.exec();
    if (const ScheduleItem* saved = editor.GetSavedItem()) {
        const ScheduleItem copy = *saved;
        const int rows = m_scheduleList->topLevelItemCount();
        ShowEdit(m_pStore->EditAppend(copy), rows + 1, [&] { InsertScheduleRow(m_pStore->Count() - 1); });
    }
}

void CMmsSchedulerDlg::OnDeleteSchedule()
{
    const int n = m_scheduleList->topLevelItemCount();
    const int m = m_nSelectionMark;
    if (n == 0) {
        ShowWarning(this, QStringLiteral("삭제할 항목이 없습니다."));
        return;
    }
    if (m < 0 || m >= n) {
        ShowWarning(this, QStringLiteral("항목을 선택해 주세요"));
        return;
    }
    const QString refused = QStringLiteral("녹음중인 컨텐츠는 삭제가 불가능합니다.");
    const ScheduleItem shown = ShownEntry(m);
    if (shown.recording != 0) {
        ShowWarning(this, refused);
        return;
    }
    const int result = m_pStore->EditRemove(m, shown);
    if (result == 0 && m_pStore->Count() == n && m_pStore->At(m).recording != 0) {  // began recording since the check
        ShowWarning(this, refused);
        return;
    }
    ShowEdit(result, n - 1, [&] {
        DrawRows([&] {
            delete m_scheduleList->takeTopLevelItem(m);
            m_scheduleList->clearSelection();
            m_scheduleList->setCurrentItem(nullptr);
        });
        // The marked row is gone: a second delete asks for a choice instead of
        // removing a row the user never picked.
        m_nSelectionMark = -1;
    });
}

void CMmsSchedulerDlg::OnEditSchedule()
{
    const int m = m_nSelectionMark;
    if (m < 0 || m >= m_scheduleList->topLevelItemCount()) {
        ShowWarning(this, QStringLiteral("항목을 선택해 주세요"));
        return;
    }
    const ScheduleItem current = ShownEntry(m);
    if (current.recording != 0) {
        ShowWarning(this, QStringLiteral("녹음중인 컨텐츠는 수정이 불가능합니다."));
        return;
    }
    CMmsScheduleAddDlg editor(current, this);
    editor.exec();
    if (const ScheduleItem* saved = editor.GetSavedItem()) {
        const ScheduleItem copy = *saved;
        const int rows = m_scheduleList->topLevelItemCount();
        // The store keeps the entry's recording flag.
        ShowEdit(m_pStore->EditReplace(m, current, copy), rows, [&] { RedrawScheduleRow(m); });
    }
}

void CMmsSchedulerDlg::OnSysCommand(WindowCommand command)
{
    if (command == WindowCommand::kAbout) {
        CAboutDlg about(this);
        about.exec();
        return;
    }
    m_pTrayIcon->OnSysCommand(command);
}

void CMmsSchedulerDlg::OnSettings()
{
    CSettingsDlg settings(m_strDir, this);
    settings.exec();
}

void CMmsSchedulerDlg::OnPhone()
{
    CPhoneDlg phone(m_strDir, this);
    phone.exec();
}

void CMmsSchedulerDlg::OnTrayNotify(TrayEvent event)
{
    m_pTrayIcon->OnTrayMessage(event);
}

void CMmsSchedulerDlg::OnTrayOpen()
{
    m_pTrayIcon->OnMenuCommand(TrayCommand::kOpen);
}

void CMmsSchedulerDlg::OnTrayAutostart()
{
    m_pTrayIcon->OnMenuCommand(TrayCommand::kAutostart);
}

void CMmsSchedulerDlg::SetAutostart(const AutostartSwitch& autostart)
{
    m_pTrayIcon->SetAutostart(autostart);
}

void CMmsSchedulerDlg::CheckHangulFont()
{
    // In English: without the font a Korean notice could not be read either.
    if (QFontDatabase::families(QFontDatabase::Korean).isEmpty()) {
        SetStatusText(QStringLiteral("No font with Hangul is installed: install fonts-nanum or fonts-noto-cjk."));
    }
}

void CMmsSchedulerDlg::OnTrayExit()
{
    // Asked before the icon goes, so that "no" leaves a way back.
    if (!ConfirmEnd()) {
        return;
    }
    m_bEndConfirmed = true;
    m_pTrayIcon->OnMenuCommand(TrayCommand::kExit);
    m_bEndConfirmed = false;
}

void CMmsSchedulerDlg::ShowFromElsewhere()
{
    m_pTrayIcon->Restore();
}

void CMmsSchedulerDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    const std::optional<WindowCommand> command = WindowCommandFor(*event, windowState());
    if (command == WindowCommand::kMinimize) {
        // Hide only after the state change has been handled everywhere.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && isVisible()) {
                OnSysCommand(WindowCommand::kMinimize);
            }
        });
    } else if (command == WindowCommand::kRestore && isVisible()) {
        OnSysCommand(WindowCommand::kRestore);
    }
}

void CMmsSchedulerDlg::keyPressEvent(QKeyEvent* event)
{
    if (WindowCommandFor(*event, windowState()) == WindowCommand::kAbout) {
        OnSysCommand(WindowCommand::kAbout);
        return;
    }
    // Enter away from a push button is the window's OK action, which closes
    // it, as Esc does.
    if (HandleEnterKey(this, event)) {
        return;
    }
    QDialog::keyPressEvent(event);
}

void CMmsSchedulerDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.setObjectName("windowMenu");
    QAction* settings = menu.addAction(QStringLiteral("설정(&S)..."));
    settings->setObjectName("settingsItem");
    QAction* about = menu.addAction(QStringLiteral("Vaultcaster 정보(&A)..."));
    about->setObjectName("aboutItem");
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == about) {
        OnSysCommand(WindowCommand::kAbout);
    } else if (chosen == settings) {
        OnSettings();
    }
}
