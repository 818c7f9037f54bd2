// The window's behaviour under Qt's offscreen platform: controls are found by
// object name, message boxes are captured, the notification area is a fake.

#include "about_dlg.h"
#include "cp949.h"
#include "history.h"
#include "history_list.h"
#include "mms_schedule_add_dlg.h"
#include "mms_scheduler_dlg.h"
#include "schedule/schedule_check_cases.h"
#include "schedule_store.h"
#include "store_handle.h"
#include "store_ops.h"
#include "support/file_bytes.h"
#include "support/schedule_file.h"
#include "support/temp_dir.h"
#include "tray_icon.h"
#include "ui_common.h"
#include "window_check_hook.h"
#include "window_events.h"
#include "window_listener.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A clock that always reads the same local time.
class FixedClock : public IClock {
public:
    // Neither this time nor the one since boot moves by itself. A test changes the hour through
    // Set, which alters what LocalTime gives and leaves these two as they are.
    time_t Now() override { return 1700000000; }
    int64_t BootTimeMs() override { return static_cast<int64_t>(Now()) * 1000; }
    // The time passed in is ignored: the answer is whatever Set stored last, and all zeros before
    // the first Set.
    bool LocalTime(time_t, struct tm* out) override
    {
        *out = m_tm;
        return true;
    }
    void SleepMs(int) override {}
    // The date is fixed at 2 March 2026 (126 years after 1900, months counted from 0), which is a
    // Monday. tm_wday is stored as given and not worked out from the date, so a weekday other than
    // 1 would disagree with it.
    void Set(int wday, int hour, int minute)
    {
        m_tm = {};
        m_tm.tm_year = 126;
        m_tm.tm_mon = 2;
        m_tm.tm_mday = 2;
        m_tm.tm_wday = wday;
        m_tm.tm_hour = hour;
        m_tm.tm_min = minute;
    }

private:
    struct tm m_tm {};
};

// Records what the window does to its tray icon and plays the user's part: Send passes an event to
// the handler the window registered, in the same call, so its effects can be checked on the next
// line.
class FakeArea : public INotificationArea {
public:
    bool IsAvailable() override { return available; }
    bool Add(const QIcon&, const QString& t) override
    {
        // Counted before the check, so a refused second Add counts too. A test that expects no
        // attempt at all can compare this with 0.
        ++adds;
        if (shown) {
            return false;
        }
        shown = true;
        tip = t;
        return true;
    }
    void Remove() override { shown = false; }
    void SetEventHandler(std::function<void(TrayEvent)> h) override { handler = std::move(h); }
    void ShowMessage(const QString& title, const QString& text) override { messages << title + ": " + text; }
    // SetEventHandler must have been called with a handler by now: calling an empty std::function
    // throws.
    void Send(TrayEvent event) { handler(event); }

    bool available = true;
    bool shown = false;
    int adds = 0;
    QString tip;
    QStringList messages;  // "title: text"
    std::function<void(TrayEvent)> handler;
};

struct Message {
    QString caption;
    QString text;
};

// Builds an enabled record whose other fields are zero, so its type is 0 and it is not recording.
// Days count from Monday = 0 to Sunday = 6 and are used as array indexes unchecked. The title is
// copied byte for byte, so it should be ASCII to be valid in the CP949 record.
ScheduleItem Item(const char* title, int hour, int minute, int duration, std::initializer_list<int> days)
{
    ScheduleItem item{};
    // The record starts zeroed and at most size - 1 bytes are copied, so the title keeps its NUL
    // even when it is cut.
    strncpy(item.title, title, sizeof item.title - 1);
    item.hour = hour;
    item.minute = minute;
    item.duration_min = duration;
    item.enabled = 1;
    for (int d : days) {
        item.weekday[d] = 1;
    }
    return item;
}

// A working folder with a real store in it. Jobs the scheduler starts are
// held, not run, so an entry stays "recording" until the rig ends them.
class Rig {
public:
    Rig() { QVERIFY(!m_dir.Path().empty()); }
    ~Rig()
    {
        // The jobs run while the store is still there, since the recording flag they clear lives
        // in it.
        for (IRunnable* job : m_held) {
            job->Run();  // no recorder: ends at once and clears the flag
        }
        m_store.reset();
    }
    std::string Dir() const { return m_dir.Path(); }
    std::string CfgPath() const { return Dir() + "/" + kConfigFileName; }

    // Call it before Open, which loads the file once. An empty vector is not the same as no call:
    // it gives an empty list, while a folder without a file gives the four default schedules.
    void WriteCfg(const std::vector<ScheduleItem>& items)
    {
        test_support::WriteBytes(CfgPath(), test_support::ScheduleFileBytes(items));
    }
    std::string ReadCfg() const { return test_support::ReadText(CfgPath()); }
    // Lets a test tell "not written" from "written again with the same bytes", because a save goes
    // through a temporary file and so leaves a new inode. It is 0 when there is no file.
    ino_t CfgInode() const
    {
        struct stat st {};
        return stat(CfgPath().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Reads the file afresh and decodes one record, so it shows what was saved and not what the
    // store has in memory. Record 3 starts at kConfigHeaderSize + 3 * kScheduleItemSize. The index
    // is not checked against the file's length and must be that of an existing record.
    ScheduleItem FileRecord(int index) const
    {
        const std::string bytes = ReadCfg();
        ScheduleItem item{};
        DecodeScheduleItem(reinterpret_cast<const uint8_t*>(bytes.data()) + kConfigHeaderSize +
                               static_cast<size_t>(index) * kScheduleItemSize,
                           &item);
        return item;
    }

    // Builds the chain a test works on: the store over the temporary folder, the ops over the
    // store, the handle over the ops, the dialog over the handle and the fake tray area. The
    // dialog is returned hidden, and the rig keeps ownership of it. Whatever should be in the
    // file, and count_follows, must be set before this call.
    CMmsSchedulerDlg* Open()
    {
        StoreConfig config;
        config.dir = Dir();
        config.clock = &m_clock;
        // With no scheduler running by itself, a pass happens when StartRecordings asks for one,
        // so no test depends on the real time.
        config.start_scheduler = false;
        // Keeps the job and returns 0 as if a thread had started, so the store goes on treating
        // the entry as recording.
        config.start_thread = [this](IRunnable* job) {
            m_held.push_back(job);
            return 0;
        };
        m_store = std::make_unique<CScheduleStore>(config);
        m_store->Load();
        MmsStoreOps ops = MakeStoreOps(m_store.get());
        // The op has to be replaced before ops goes into the handle. The lambda captures nothing,
        // so it counts in a static, which outlives the rig: a test that reads g_follows must set
        // it to 0 first.
        if (count_follows) {
            ops.follow = [](void*) { ++g_follows; };
        }
        m_handle = std::make_unique<CStoreHandle>(ops);
        m_dlg = std::make_unique<CMmsSchedulerDlg>(m_handle.get(), &area);
        return m_dlg.get();
    }
    // The scheduler's pass at Monday hh:mm: starts (and holds) the due entries.
    void StartRecordings(int hour, int minute)
    {
        // 1 is Monday in tm_wday, unlike the record's weekday array, where Monday is 0. With the
        // default schedules 05:40 starts row 0 and 06:00 starts row 1.
        m_clock.Set(1, hour, minute);
        m_store->RunPass();
    }
    CScheduleStore& Store() { return *m_store; }

    // Declared before the dialog, which holds its address, so it is destroyed after it.
    FakeArea area;
    bool count_follows = false;  // the store's follow op counts its calls in g_follows
    static inline int g_follows = 0;

private:
    test_support::TempDir m_dir;
    FixedClock m_clock;
    std::vector<IRunnable*> m_held;
    std::unique_ptr<CScheduleStore> m_store;
    std::unique_ptr<CStoreHandle> m_handle;
    std::unique_ptr<CMmsSchedulerDlg> m_dlg;
};

// Bumped after every test, so a poller left over from one never acts in the next.
int g_generation = 0;

// Runs act on the modal dialog once it is up (polled, a bounded number of times).
void WhenModal(std::function<void(QWidget*)> act, int tries = 400)
{
    // Remembers the test that asked. cleanup raises the counter, so a poll that fires later finds
    // another number and gives up without asking again.
    const int generation = g_generation;
    // Call this before the step that opens the dialog: that step blocks in the dialog's own event
    // loop, and the timer fires inside it. With 400 tries there are 401 looks, 5 ms apart, so
    // about two seconds; with 20 it is about a tenth of a second.
    QTimer::singleShot(5, [act, tries, generation] {
        if (generation != g_generation) {
            return;
        }
        QWidget* w = QApplication::activeModalWidget();
        // A dialog that is already modal but not yet visible counts as not there, because clicks
        // on it would come too early.
        if (w != nullptr && w->isVisible()) {
            act(w);
        } else if (tries > 0) {
            WhenModal(act, tries - 1);
        }
    });
}

// Finds a control by object name at any depth. A wrong name and a wrong type both end the whole
// run through qFatal, so callers use the result without a null check.
template <class T>
T* Child(QWidget* parent, const char* name)
{
    T* w = parent->findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) {
        qFatal("no control %s", name);
    }
    return w;
}

// Sends a mouse press and release to the middle of the button. When the click opens a modal dialog
// this returns after that dialog has closed, so WhenModal has to be set up beforehand.
void Click(QWidget* parent, const char* name)
{
    QTest::mouseClick(Child<QPushButton>(parent, name), Qt::LeftButton);
}

void SelectRow(CMmsSchedulerDlg* dlg, int row)
{
    auto* list = Child<QTreeWidget>(dlg, "m_scheduleList");
    // visualItemRect is in the viewport's coordinates, so the click goes to the viewport and not
    // to the list. The dialog must be shown first for the rows to have their places.
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// Takes one column of the list through RowTexts, which joins the cells with tabs. From 0 on they
// are number, title, days, time, minutes, enabled and recording. A row that is too short gives an
// empty string.
QStringList Column(CMmsSchedulerDlg* dlg, int column)
{
    QStringList out;
    for (const QString& row : dlg->RowTexts()) {
        out << row.split('\t').value(column);
    }
    return out;
}

// Fills the editor and presses "저장".
void FillAndSave(QWidget* editor, const QString& title, std::initializer_list<int> days, const QString& minutes)
{
    auto* t = Child<QLineEdit>(editor, "m_editTitle");
    t->setText(title);  // keyClicks types ASCII only
    for (int d : days) {
        // The day boxes run from control1024 for Monday to control1030 for Sunday, so day 6 is
        // 1024 + 6. A click toggles, so the days passed in must be unticked at the start.
        QTest::mouseClick(Child<QCheckBox>(editor, QStringLiteral("control%1").arg(1024 + d).toLatin1().constData()),
                          Qt::LeftButton);
    }
    auto* m = Child<QLineEdit>(editor, "m_editMinutes");
    // Typing adds to what the field holds, so the old number has to go first.
    m->clear();
    QTest::keyClicks(m, minutes);
    Click(editor, "control1034");
}

}  // namespace

// init and cleanup run around each test and each data row. init points the message, question and
// file opener hooks at the members below, so no real box or program opens, and a test compares
// what was collected. m_answer and m_openerWorks are what the hooks give back; a test changes them
// before the step that asks.
class WindowTest : public QObject {
    Q_OBJECT
private:
    std::vector<Message> m_messages;
    QStringList m_questions;
    // The answer to each question the window asks. It starts as yes, so tests that close a changed
    // editor need not set it.
    bool m_answer = true;
    QList<QUrl> m_opened;
    bool m_openerWorks = true;
    // The captured message texts in order, without captions. They add up over a test unless it
    // clears m_messages.
    QStringList Texts() const
    {
        QStringList out;
        for (const Message& m : m_messages) {
            out << m.text;
        }
        return out;
    }

private slots:
    // The collected lists and both answers are reset here too, because all tests and data rows
    // share one WindowTest object.
    void init()
    {
        m_messages.clear();
        SetMessageHook([this](QWidget*, const QString& caption, const QString& text) {
            m_messages.push_back({caption, text});
        });
        m_questions.clear();
        m_answer = true;
        SetQuestionHook([this](QWidget*, const QString&, const QString& text) {
            m_questions << text;
            return m_answer;
        });
        m_opened.clear();
        m_openerWorks = true;
        SetFileOpener([this](const QUrl& url) {
            m_opened << url;
            return m_openerWorks;
        });
    }
    // Qt Test calls this after a failed test too, so its pollers are retired and no hook that
    // refers to this object stays installed.
    void cleanup()
    {
        ++g_generation;
        SetMessageHook({});
        SetQuestionHook({});
        SetFileOpener({});
    }

    void rowCells_data();
    void rowCells();
    void refusals_data();
    void refusals();
    void idColumnAfterDeleteAddEdit();
    void cancelledAddWritesNothing();
    void editorChecks_data();
    void editorChecks();
    void editorDecidesAsTheSharedChecks();
    void enterClosesWithoutSaving();
    void typeSelection_data();
    void typeSelection();
    void editRoundTripKeepsTimeAndReserved();
    void urlField_data();
    void urlField();
    void editorDecidesAsTheSharedUrlChecks();
    void unformableTime_data();
    void unformableTime();
    void failedSaveWarns();
    void minimiseGoesToTrayAndBack();
    void trayMenu();
    void trayAutostart_data();
    void trayAutostart();
    void noNotificationAreaOnlyMinimises();
    void sysCommands_data();
    void sysCommands();
    void trayEvents_data();
    void trayEvents();
    void windowCommands_data();
    void windowCommands();
    void windowCheckHookWritesDrawnRows();
    void windowKeysClose_data();
    void windowKeysClose();
    void editingBesideAnotherScheduler_data();
    void editingBesideAnotherScheduler();
    void listFollowsTheStore();
    void windowSocket_data();
    void windowSocket();
    void secondWindowShowsTheFirst();
    void recordedFilesFollowTheHistory();
    void editingMarksWhatTheOtherSchedulerRecords();
    void notificationsWhileMinimised_data();
    void notificationsWhileMinimised();
    void openRecordedFile_data();
    void openRecordedFile();
    void quitAsksWhileOwnJobRecords_data();
    void quitAsksWhileOwnJobRecords();
    void editorAsksBeforeDiscarding_data();
    void editorAsksBeforeDiscarding();
};

void WindowTest::rowCells_data()
{
    QTest::addColumn<int>("days");  // bit d = weekday d, Monday first
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("enabled");
    QTest::addColumn<QString>("cells");
    // 0b1000101 has bits 0, 2 and 6 set: Monday, Wednesday and Sunday, shown as 월수일. Hour and
    // minute are padded to two digits, so 7 and 5 read 07:05.
    QTest::newRow("mon wed sun") << 0b1000101 << 7 << 5 << 20 << 1 << "1\tT\t월수일\t07:05\t20분\t예\t아니오";
    QTest::newRow("no day") << 0 << 23 << 59 << 1 << 0 << "1\tT\t\t23:59\t1분\t아니오\t아니오";
    // A length past an hour stays in minutes: 600 is shown as 600분.
    QTest::newRow("every day") << 0b1111111 << 0 << 0 << 600 << 1 << "1\tT\t월화수목금토일\t00:00\t600분\t예\t아니오";
}

void WindowTest::rowCells()
{
    QFETCH(int, days);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, duration);
    QFETCH(int, enabled);
    QFETCH(QString, cells);
    Rig rig;
    ScheduleItem item = Item("T", hour, minute, duration, {});
    for (int d = 0; d < 7; ++d) {
        // For 0b1000101 and d = 2 the shift leaves 0b10001, whose last bit is 1, so Wednesday is
        // set; d = 1 leaves 0b100010 and gives 0.
        item.weekday[d] = (days >> d) & 1;
    }
    // Item sets enabled to 1, so the row's own value has to be stored afterwards.
    item.enabled = enabled;
    rig.WriteCfg({item});
    CMmsSchedulerDlg* dlg = rig.Open();
    QCOMPARE(dlg->RowTexts(), QStringList{cells});
}

void WindowTest::refusals_data()
{
    QTest::addColumn<int>("rows");         // 0: an empty list, else the four defaults
    QTest::addColumn<int>("recording");    // 0 none, 1 before the rows are drawn, 2 after
    QTest::addColumn<bool>("select");      // select row 0 first
    QTest::addColumn<QString>("command");  // control name
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("flagCell");  // the row's 녹화중 cell
    const QString none = QStringLiteral("항목을 선택해 주세요");
    // Delete has a message of its own for an empty list, while edit asks for a choice there as it
    // does in a filled list.
    QTest::newRow("delete, empty") << 0 << 0 << false << "control1020" << "삭제할 항목이 없습니다." << "";
    QTest::newRow("edit, empty") << 0 << 0 << false << "control1021" << none << "";
    QTest::newRow("delete, none chosen") << 4 << 0 << false << "control1020" << none << "아니오";
    QTest::newRow("edit, none chosen") << 4 << 0 << false << "control1021" << none << "아니오";
    QTest::newRow("delete, recording") << 4 << 1 << true << "control1020" << "녹음중인 컨텐츠는 삭제가 불가능합니다."
                                       << "예";
    QTest::newRow("edit, recording") << 4 << 1 << true << "control1021" << "녹음중인 컨텐츠는 수정이 불가능합니다."
                                     << "예";
    // In these two rows the list still says 아니오 when the button is pressed. The refusal is
    // expected all the same, so it has to come from the store's state and not from the drawn cell.
    QTest::newRow("delete, began after draw")
        << 4 << 2 << true << "control1020" << "녹음중인 컨텐츠는 삭제가 불가능합니다." << "아니오";
    QTest::newRow("edit, began after draw")
        << 4 << 2 << true << "control1021" << "녹음중인 컨텐츠는 수정이 불가능합니다." << "아니오";
}

void WindowTest::refusals()
{
    QFETCH(int, rows);
    QFETCH(int, recording);
    QFETCH(bool, select);
    QFETCH(QString, command);
    QFETCH(QString, message);
    QFETCH(QString, flagCell);
    Rig rig;
    // For the other rows no file is written, and the store comes up with its four defaults.
    if (rows == 0) {
        rig.WriteCfg({});
    }
    CMmsSchedulerDlg* dlg = nullptr;
    if (recording == 1) {
        dlg = rig.Open();  // the store must exist to record; draw again below
        rig.StartRecordings(5, 40);
        // The recording began after the rows were drawn, so row 0 is drawn again to show 예.
        dlg->RedrawScheduleRow(0);
    } else {
        dlg = rig.Open();
    }
    dlg->show();
    if (select) {
        SelectRow(dlg, 0);
        QCOMPARE(dlg->SelectionMark(), 0);
    }
    if (recording == 2) {
        rig.StartRecordings(5, 40);
        // The row is left as it was drawn. This check makes sure the store itself already has the
        // recording, or the refusal below would prove nothing.
        QCOMPARE(rig.Store().At(0).recording, 1);
    }
    const std::string before = rig.ReadCfg();
    const ino_t inode = rig.CfgInode();
    // A refusal never opens the editor; should it, cancel it so nothing blocks.
    WhenModal([](QWidget* w) { Click(w, "control1035"); }, 20);
    Click(dlg, command.toLatin1().constData());
    QCOMPARE(Texts(), QStringList{message});
    QCOMPARE(m_messages[0].caption, QStringLiteral("MmsScheduler"));
    QCOMPARE(dlg->RowTexts().size(), rows);
    if (rows > 0) {
        QCOMPARE(Column(dlg, 6).value(0), flagCell);
    }
    QCOMPARE(rig.Store().Count(), rows);
    QCOMPARE(rig.ReadCfg(), before);
    // Equal bytes alone would also pass if the same content had been saved again; the inode shows
    // that no save took place.
    QCOMPARE(rig.CfgInode(), inode);
}

// Follows the number column through a delete, an add and an edit in one list. The numbers are
// drawn with a row and not refreshed with the list, so they can have gaps and repeats, and the
// row's index, not its number, leads to the schedule.
void WindowTest::idColumnAfterDeleteAddEdit()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    QCOMPARE(Column(dlg, 0), (QStringList{"1", "2", "3", "4"}));

    // Index 1 is the row that shows 2. After it is gone the rest keep the numbers they were drawn
    // with: 1, 3, 4.
    SelectRow(dlg, 1);
    Click(dlg, "control1020");
    QVERIFY(Texts().isEmpty());
    QCOMPARE(Column(dlg, 0), (QStringList{"1", "3", "4"}));
    QCOMPARE(Column(dlg, 1), (QStringList{"Orvan_Drill", "Zonami", "Pelurin"}));
    // The file is a header and fixed-size records with nothing after them, so its length shows how
    // many schedules were saved.
    QCOMPARE(rig.ReadCfg().size(), kConfigHeaderSize + 3 * kScheduleItemSize);
    QCOMPARE(dlg->SelectionMark(), -1);

    // The mark went with the row: a second delete asks for a choice.
    Click(dlg, "control1020");
    QCOMPARE(Texts(), QStringList{QStringLiteral("항목을 선택해 주세요")});
    QCOMPARE(rig.Store().Count(), 3);
    m_messages.clear();

    // Set up before the click, which does not return until the editor has closed.
    WhenModal([](QWidget* w) { FillAndSave(w, QStringLiteral("새벽기도"), {0, 6}, QStringLiteral("45")); });
    Click(dlg, "control1019");
    QVERIFY(Texts().isEmpty());
    // The new row is numbered by its place, index 3 + 1 = 4. The row above it still shows the 4
    // from the first drawing, so 4 stands there twice.
    QCOMPARE(Column(dlg, 0), (QStringList{"1", "3", "4", "4"}));
    QCOMPARE(dlg->RowTexts().last().split('\t').mid(1, 2), (QStringList{"새벽기도", "월일"}));
    QCOMPARE(rig.ReadCfg().size(), kConfigHeaderSize + 4 * kScheduleItemSize);
    std::string title;
    // The file holds titles in CP949, so the expected title is converted before the bytes are
    // compared.
    Utf8ToCp949("새벽기도", &title);
    QCOMPARE(std::string(rig.FileRecord(3).title), title);
    QCOMPARE(rig.FileRecord(3).duration_min, 45);

    // Editing the row that shows 3 (index 1) draws it again as 2.
    SelectRow(dlg, 1);
    // The editor is saved with nothing changed; that is enough for the row to be drawn again.
    WhenModal([](QWidget* w) { Click(w, "control1034"); });
    Click(dlg, "control1021");
    QVERIFY(Texts().isEmpty());
    QCOMPARE(Column(dlg, 0), (QStringList{"1", "2", "4", "4"}));
    QCOMPARE(dlg->SelectionMark(), 1);
}

// Leaves the editor in three ways with a title typed in. Escape and the close box ask before they
// discard it, and the default answer of yes lets them close; with no, the click that opened the
// editor would not return.
void WindowTest::cancelledAddWritesNothing()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    const std::string before = rig.ReadCfg();
    const ino_t inode = rig.CfgInode();
    for (const char* how : {"cancel", "escape", "close"}) {
        WhenModal([how](QWidget* w) {
            QTest::keyClicks(Child<QLineEdit>(w, "m_editTitle"), QStringLiteral("abc"));
            if (strcmp(how, "cancel") == 0) {
                Click(w, "control1035");
            } else if (strcmp(how, "escape") == 0) {
                QTest::keyClick(w, Qt::Key_Escape);
            } else {
                w->close();
            }
        });
        Click(dlg, "control1019");
    }
    QCOMPARE(dlg->RowTexts().size(), 4);
    QCOMPARE(rig.Store().Count(), 4);
    QCOMPARE(rig.ReadCfg(), before);
    // Neither the content nor the inode may change, so an add that is called off must not even
    // save the old list again.
    QCOMPARE(rig.CfgInode(), inode);
}

void WindowTest::editorChecks_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("message");  // empty: saved
    QTest::addColumn<QByteArray>("savedTitle");  // CP949
    QTest::addColumn<int>("savedMinutes");
    const QString title = QStringLiteral("타이틀을 입력하세요");
    const QString day = QStringLiteral("요일을 설정하세요");
    const QString length = QStringLiteral("녹화분량을 잘 설정하세요");
    const QString bad = QStringLiteral("타이틀에 쓸 수 없는 글자가 있습니다");
    // Gives the CP949 bytes of a title, for comparing with the record's raw title field.
    auto cp = [](const char* utf8) {
        std::string out;
        Utf8ToCp949(utf8, &out);
        return QByteArray::fromStdString(out);
    };
    // Everything is wrong here and one message is expected. Together with the next two rows this
    // fixes the order of the checks: title, then days, then length.
    QTest::newRow("all three wrong: title first") << "" << 0 << "" << title << QByteArray() << 0;
    QTest::newRow("no day") << "A" << 0 << "" << day << QByteArray() << 0;
    QTest::newRow("empty length") << "A" << 1 << "" << length << QByteArray() << 0;
    QTest::newRow("zero length") << "A" << 1 << "0" << length << QByteArray() << 0;
    // 2147483648 is one more than a 32-bit int holds and must be refused, not wrapped round. The
    // next row has the largest value that fits, and it is saved.
    QTest::newRow("length past 32 bits") << "A" << 1 << "2147483648" << length << QByteArray() << 0;
    QTest::newRow("largest length") << "A" << 1 << "2147483647" << "" << QByteArray("A") << 2147483647;
    QTest::newRow("007") << "A" << 1 << "007" << "" << QByteArray("A") << 7;
    // A title of spaces counts as filled in and is saved untrimmed.
    QTest::newRow("spaces only") << "   " << 1 << "5" << "" << QByteArray("   ") << 5;
    // The title field keeps 19 bytes, so the twentieth letter is dropped without a message.
    QTest::newRow("20 letters keep 19") << "ABCDEFGHIJKLMNOPQRST" << 1 << "5" << ""
                                        << QByteArray("ABCDEFGHIJKLMNOPQRS") << 5;
    // A Korean syllable takes two bytes in CP949. Two letters and nine syllables make 20, and a
    // cut at 19 would leave half of the last one, so it is dropped whole and 18 bytes remain. In
    // the next row 1 + 9 * 2 = 19 just fits.
    QTest::newRow("no half character") << "AB가나다라마바사아자" << 1 << "5" << "" << cp("AB가나다라마바사아") << 5;
    QTest::newRow("19 bytes exactly") << "A가나다라마바사아자" << 1 << "5" << "" << cp("A가나다라마바사아자") << 5;
    // The title is not empty and no day is ticked, yet the message is about the characters: that
    // check comes before the one for the days as well.
    QTest::newRow("not in CP949, before the title check") << "\u00e9\U0001F600" << 0 << "" << bad << QByteArray() << 0;
}

void WindowTest::editorChecks()
{
    QFETCH(QString, title);
    QFETCH(int, days);
    QFETCH(QString, minutes);
    QFETCH(QString, message);
    QFETCH(QByteArray, savedTitle);
    QFETCH(int, savedMinutes);
    CMmsScheduleAddDlg editor(nullptr);
    editor.show();
    Child<QLineEdit>(&editor, "m_editTitle")->setText(title);
    // days is used as yes or no here: any value but 0 ticks Monday, whatever bits it has.
    if (days != 0) {
        QTest::mouseClick(Child<QCheckBox>(&editor, "control1024"), Qt::LeftButton);
    }
    QTest::keyClicks(Child<QLineEdit>(&editor, "m_editMinutes"), minutes);
    Click(&editor, "control1034");
    if (!message.isEmpty()) {
        QCOMPARE(Texts(), QStringList{message});
        // After a refusal the editor stays open with nothing saved, so the user can correct the
        // entry.
        QVERIFY(editor.GetSavedItem() == nullptr);
        QVERIFY(editor.isVisible());
        return;
    }
    QVERIFY(Texts().isEmpty());
    const ScheduleItem* saved = editor.GetSavedItem();
    QVERIFY(saved != nullptr);
    QVERIFY(!editor.isVisible());
    QCOMPARE(QByteArray(saved->title), savedTitle);
    QCOMPARE(saved->duration_min, savedMinutes);
    QCOMPARE(saved->weekday[0], 1);
    // The combo was not touched, so a new schedule gets type 0.
    QCOMPARE(saved->type, 0);
    QCOMPARE(saved->recording, 0);
}

// Runs the editor through the shared table of cases, so that its decisions stay those of the
// common checks. A fresh editor is made for each case. Cases the editor's controls cannot express
// are skipped.
void WindowTest::editorDecidesAsTheSharedChecks()
{
    for (const auto& c : check_cases::Cases()) {
        if (!check_cases::EditorCanEnter(c)) {
            continue;
        }
        // init runs once for the whole loop, so the messages of the case before have to be cleared
        // here.
        m_messages.clear();
        CMmsScheduleAddDlg editor(nullptr);
        editor.show();
        Child<QLineEdit>(&editor, "m_editTitle")->setText(QString::fromUtf8(c.title));
        Child<QCheckBox>(&editor, "control1024")->setChecked(c.monday);
        Child<QTimeEdit>(&editor, "control1031")->setTime(QTime(c.hour, c.minute));
        Child<QLineEdit>(&editor, "m_editMinutes")->setText(QString::number(c.minutes));
        Click(&editor, "control1034");
        if (c.editor != ScheduleRefusal::kNone) {
            // QVERIFY2 prints the name of the case, without which a failure in the loop would not
            // say which one it was.
            QVERIFY2(Texts() == QStringList{QString::fromUtf8(RefusalKorean(c.editor))}, c.name);
            QVERIFY2(editor.GetSavedItem() == nullptr, c.name);
            continue;
        }
        QVERIFY2(Texts().isEmpty(), c.name);
        const ScheduleItem* saved = editor.GetSavedItem();
        QVERIFY2(saved != nullptr, c.name);
        std::string title;
        // The title that was kept can differ from the one entered, for it may have been cut; the
        // table gives it in UTF-8 and the record has CP949.
        Utf8ToCp949(c.saved_title, &title);
        QVERIFY2(std::string(saved->title) == title, c.name);
        QVERIFY2(saved->hour == c.hour && saved->minute == c.minute, c.name);
        QVERIFY2(saved->duration_min == c.minutes, c.name);
    }
}

void WindowTest::enterClosesWithoutSaving()
{
    // The same must hold wherever the focus is: in either text field, in the time picker or on a
    // day box.
    for (const char* field : {"m_editTitle", "m_editMinutes", "control1031", "control1024"}) {
        CMmsScheduleAddDlg editor(nullptr);
        editor.show();
        Child<QLineEdit>(&editor, "m_editTitle")->setText("A");
        QTest::mouseClick(Child<QCheckBox>(&editor, "control1024"), Qt::LeftButton);
        Child<QLineEdit>(&editor, "m_editMinutes")->setText("5");
        QWidget* w = editor.findChild<QWidget*>(QString::fromLatin1(field));
        QVERIFY(w != nullptr);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
        QVERIFY2(!editor.isVisible(), field);
        QVERIFY2(editor.GetSavedItem() == nullptr, field);
        // The dialog ends as Accepted although nothing was saved. A caller therefore has to look
        // at GetSavedItem, not at the result, to know whether there is a schedule to store.
        QCOMPARE(editor.result(), int(QDialog::Accepted));
    }
    QVERIFY(Texts().isEmpty());
    QCOMPARE(m_questions.size(), 4);  // a changed form: each Enter asked before it closed

    // Enter on "저장" presses it: that one saves.
    CMmsScheduleAddDlg editor(nullptr);
    editor.show();
    Child<QLineEdit>(&editor, "m_editTitle")->setText("A");
    QTest::mouseClick(Child<QCheckBox>(&editor, "control1024"), Qt::LeftButton);
    Child<QLineEdit>(&editor, "m_editMinutes")->setText("5");
    auto* save = Child<QPushButton>(&editor, "control1034");
    save->setFocus();
    QTest::keyClick(save, Qt::Key_Return);
    QVERIFY(!editor.isVisible());
    QVERIFY(editor.GetSavedItem() != nullptr);
    QCOMPARE(editor.GetSavedItem()->duration_min, 5);
}

void WindowTest::typeSelection_data()
{
    QTest::addColumn<int>("storedType");
    QTest::addColumn<int>("choose");        // -1: leave the combo alone
    QTest::addColumn<QString>("typeText");  // typed over the field when not empty
    QTest::addColumn<int>("expectedShown");
    QTest::addColumn<int>("expectedSaved");
    QTest::newRow("type 2 kept") << 2 << -1 << "" << 2 << 2;
    // The combo has entries 0 to 3. A type outside them selects nothing, and saving stores the
    // combo's index, -1, so the old number 7 is lost even if the user touched nothing.
    QTest::newRow("type 7 shows none, saves -1") << 7 << -1 << "" << -1 << -1;
    QTest::newRow("type -5 shows none, saves -1") << -5 << -1 << "" << -1 << -1;
    QTest::newRow("type 7, user picks 1") << 7 << 1 << "" << -1 << 1;
    // The combo can be typed into. Text that matches no entry saves -1, although type 1 was
    // selected when the editor opened.
    QTest::newRow("typed over the field") << 1 << -1 << "Other" << 1 << -1;
    QTest::newRow("type 3 kept") << 3 << -1 << "" << 3 << 3;
    QTest::newRow("type 2, user picks 3") << 2 << 3 << "" << 2 << 3;
    QTest::newRow("type 3, user picks 0") << 3 << 0 << "" << 3 << 0;
}

void WindowTest::typeSelection()
{
    QFETCH(int, storedType);
    QFETCH(int, choose);
    QFETCH(QString, typeText);
    QFETCH(int, expectedShown);
    QFETCH(int, expectedSaved);
    ScheduleItem item = Item("T", 6, 0, 60, {2});
    item.type = storedType;
    // Given to each row so that a stored type 3 has a URL and passes the URL check; the other
    // types do not use it.
    SetScheduleUrl("http://127.0.0.100/live", &item);
    CMmsScheduleAddDlg editor(item, nullptr);
    editor.show();
    auto* combo = Child<QComboBox>(&editor, "control1036");
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->itemText(0), QStringLiteral("QXR라디오방송"));
    QCOMPARE(combo->itemText(1), QStringLiteral("Lumiva(기독)"));
    QCOMPARE(combo->itemText(2), QStringLiteral("Dayvessel(기독)"));
    QCOMPARE(combo->itemText(3), QStringLiteral("인터넷 라디오"));
    QCOMPARE(combo->currentIndex(), expectedShown);
    if (choose >= 0) {
        combo->setCurrentIndex(choose);
    }
    // The editor fills the URL field from the record for a stored type 3. For another type it
    // starts empty although the record has a URL, so one must be entered or the save would be
    // refused.
    if (choose == 3 && storedType != 3) {
        Child<QLineEdit>(&editor, "m_editUrl")->setText(QStringLiteral("http://127.0.0.100/live"));
    }
    if (!typeText.isEmpty()) {
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), typeText);
    }
    Click(&editor, "control1034");
    QVERIFY(Texts().isEmpty());
    QVERIFY(editor.GetSavedItem() != nullptr);
    QCOMPARE(editor.GetSavedItem()->type, expectedSaved);
}

// Opens a schedule, saves it unchanged and compares the record in the file with the one that was
// put there. The type is 0, so the reserved bytes mean nothing to the editor and still have to
// come back as they were.
void WindowTest::editRoundTripKeepsTimeAndReserved()
{
    Rig rig;
    ScheduleItem item = Item("Orvan_Drill", 5, 40, 20, {0, 1, 2, 3, 4, 5});
    for (size_t i = 0; i < sizeof item.reserved; ++i) {
        // Gives 1, 8, 15 and so on, cut to a byte. As 7 is odd, the values repeat only after 256
        // bytes, so bytes that were lost, moved or zeroed show up.
        item.reserved[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    rig.WriteCfg({item});
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    SelectRow(dlg, 0);
    QTime shown;
    // The lambda runs inside the click on control1021 below, before that call returns, so it may
    // fill the local variable by reference.
    WhenModal([&shown](QWidget* w) {
        shown = Child<QTimeEdit>(w, "control1031")->time();
        QCOMPARE(Child<QLineEdit>(w, "m_editTitle")->text(), QStringLiteral("Orvan_Drill"));
        QCOMPARE(Child<QLineEdit>(w, "m_editMinutes")->text(), QStringLiteral("20"));
        QVERIFY(Child<QCheckBox>(w, "control1033")->isChecked());
        // control1030 is the box for day 6, Sunday, the one day the item leaves out.
        QVERIFY(!Child<QCheckBox>(w, "control1030")->isChecked());
        Click(w, "control1034");
    });
    Click(dlg, "control1021");
    QCOMPARE(shown, QTime(5, 40));
    QVERIFY(Texts().isEmpty());
    const ScheduleItem back = rig.FileRecord(0);
    // Compares the whole struct, so a change in any field shows, also in one this test does not
    // name.
    QCOMPARE(memcmp(&back, &item, sizeof item), 0);
}

void WindowTest::urlField_data()
{
    QTest::addColumn<int>("storedType");  // -1: the editor adds a schedule
    QTest::addColumn<int>("choose");      // -1: leave the combo alone
    QTest::addColumn<QString>("typeText");  // typed over the combo when not empty
    QTest::addColumn<bool>("urlShown");     // with the type as it ends up
    QTest::addColumn<QString>("url");       // typed into the field when not empty
    QTest::addColumn<QString>("message");   // empty: saved
    QTest::addColumn<int>("savedType");
    QTest::addColumn<QByteArray>("savedUrl");  // what reserved holds up to its NUL
    QTest::addColumn<bool>("reservedKept");    // all 512 bytes as stored
    const QByteArray stored = "https://127.0.0.100/od/%02d%02d.mp3";
    QTest::newRow("a new radio schedule has no URL") << -1 << -1 << "" << false << "" << "" << 0 << QByteArray() << false;
    QTest::newRow("a new internet radio") << -1 << 3 << "" << true << "http://127.0.0.100/live" << "" << 3
                                          << QByteArray("http://127.0.0.100/live") << false;
    // A refused row ends at its message, so the type and URL given after it are not compared. The
    // same goes for the bad URL below.
    QTest::newRow("a new one without its URL") << -1 << 3 << "" << true << "" << "URL을 입력하세요" << 0
                                               << QByteArray() << false;
    QTest::newRow("internet radio kept as it is") << 3 << -1 << "" << true << "" << "" << 3 << stored << true;
    QTest::newRow("its URL changed") << 3 << -1 << "" << true << "http://127.0.0.100/b.aac" << "" << 3
                                     << QByteArray("http://127.0.0.100/b.aac") << false;
    QTest::newRow("a bad URL") << 3 << -1 << "" << true << "ftp://127.0.0.100/a" << "URL은 http:// 또는 https://로 시작해야 합니다"
                               << 3 << stored << true;
    // Moving away from internet radio hides the field but leaves the URL's bytes in the record, so
    // the old address is not wiped by a change of type.
    QTest::newRow("internet radio to the radio") << 3 << 0 << "" << false << "" << "" << 0 << stored << true;
    QTest::newRow("the radio keeps its bytes") << 0 << -1 << "" << false << "" << "" << 0 << stored << true;
    // Text that matches no entry makes the type -1, which hides the URL field in the same way as
    // choosing another type.
    QTest::newRow("typed over the combo") << 3 << -1 << "Other" << false << "" << "" << -1 << stored << true;
}

// The URL field: there only for an internet radio (the dialog grows by its
// row), filled from the record, checked as the other fields are, and written
// into the record only when it changed.
void WindowTest::urlField()
{
    QFETCH(int, storedType);
    QFETCH(int, choose);
    QFETCH(QString, typeText);
    QFETCH(bool, urlShown);
    QFETCH(QString, url);
    QFETCH(QString, message);
    QFETCH(int, savedType);
    QFETCH(QByteArray, savedUrl);
    QFETCH(bool, reservedKept);
    ScheduleItem item = Item("T", 6, 0, 60, {2});
    for (size_t i = 0; i < sizeof item.reserved; ++i) {
        item.reserved[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const char od[] = "https://127.0.0.100/od/%02d%02d.mp3";
    // Copies the NUL as well. The pattern goes on behind it up to the end of the field, so
    // reservedKept can tell whether those bytes were touched too.
    memcpy(item.reserved, od, sizeof od);  // and other bytes after its NUL
    item.type = storedType;
    // The constructor without an item makes an editor that adds a schedule; the one with an item
    // edits it. A negative type stands for the first kind here.
    std::unique_ptr<CMmsScheduleAddDlg> editor = storedType < 0 ? std::make_unique<CMmsScheduleAddDlg>(nullptr)
                                                                : std::make_unique<CMmsScheduleAddDlg>(item, nullptr);
    editor->show();
    // The size of a fresh editor, which has no URL row, is the measure for the growth checked
    // below.
    const QSize plain = CMmsScheduleAddDlg(nullptr).size();
    auto* field = Child<QLineEdit>(editor.get(), "m_editUrl");
    // isVisibleTo asks about the field's own state relative to the editor, so it tells whether the
    // row belongs to the chosen type.
    QCOMPARE(field->isVisibleTo(editor.get()), storedType == 3);
    QCOMPARE(field->text(), storedType == 3 ? QString::fromLatin1(od) : QString());
    auto* combo = Child<QComboBox>(editor.get(), "control1036");
    if (choose >= 0) {
        combo->setCurrentIndex(choose);
    }
    if (!typeText.isEmpty()) {
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), typeText);
    }
    QCOMPARE(field->isVisibleTo(editor.get()), urlShown);
    // The height must match in both directions: it grows when the row appears and goes back when
    // the type changes away from internet radio. The width stays the same throughout.
    QCOMPARE(editor->height() > plain.height(), urlShown);
    QCOMPARE(editor->width(), plain.width());
    // A new schedule needs a title, a day and a length, or one of those checks would refuse it
    // before the URL is looked at. An edited one brings them along from the item.
    if (storedType < 0) {
        Child<QLineEdit>(editor.get(), "m_editTitle")->setText("W");
        QTest::mouseClick(Child<QCheckBox>(editor.get(), "control1024"), Qt::LeftButton);
        QTest::keyClicks(Child<QLineEdit>(editor.get(), "m_editMinutes"), "5");
    }
    if (!url.isEmpty()) {
        field->setText(url);
    }
    Click(editor.get(), "control1034");
    if (!message.isEmpty()) {
        QCOMPARE(Texts(), QStringList{message});
        QVERIFY(editor->GetSavedItem() == nullptr);
        return;
    }
    QVERIFY(Texts().isEmpty());
    const ScheduleItem* saved = editor->GetSavedItem();
    QVERIFY(saved != nullptr);
    QCOMPARE(saved->type, savedType);
    QCOMPARE(QByteArray::fromStdString(ScheduleUrl(*saved)), savedUrl);
    // Compared with the item's bytes also when a schedule is added. A new record does not hold
    // them, so those rows expect false.
    QCOMPARE(memcmp(saved->reserved, item.reserved, sizeof item.reserved) == 0, reservedKept);
}

// The counterpart for the URL of the shared checks above: the title, day and length are always
// good, so a refusal can come just from the URL. Addresses that cannot be typed into the field are
// skipped.
void WindowTest::editorDecidesAsTheSharedUrlChecks()
{
    for (const auto& c : check_cases::UrlCases()) {
        if (!c.typeable) {
            continue;
        }
        m_messages.clear();
        CMmsScheduleAddDlg editor(nullptr);
        editor.show();
        // Internet radio is chosen first, because the URL field belongs to that type alone.
        Child<QComboBox>(&editor, "control1036")->setCurrentIndex(3);
        Child<QLineEdit>(&editor, "m_editTitle")->setText("W");
        Child<QCheckBox>(&editor, "control1024")->setChecked(true);
        Child<QLineEdit>(&editor, "m_editMinutes")->setText("5");
        Child<QLineEdit>(&editor, "m_editUrl")->setText(QString::fromStdString(c.url));
        Click(&editor, "control1034");
        if (c.refusal != ScheduleRefusal::kNone) {
            QVERIFY2(Texts() == QStringList{QString::fromUtf8(RefusalKorean(c.refusal))}, c.name);
            QVERIFY2(editor.GetSavedItem() == nullptr, c.name);
            continue;
        }
        QVERIFY2(Texts().isEmpty(), c.name);
        const ScheduleItem* saved = editor.GetSavedItem();
        QVERIFY2(saved != nullptr, c.name);
        QVERIFY2(saved->type == 3, c.name);
        QVERIFY2(ScheduleUrl(*saved) == c.url, c.name);
    }
}

void WindowTest::unformableTime_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QTime>("shown");
    QTest::newRow("23:59 as it is") << 23 << 59 << QTime(23, 59);
    QTest::newRow("hour 24") << 24 << 0 << QTime(0, 0);
    // One bad part drops both: 5:60 becomes 00:00, not 05:00 or 06:00.
    QTest::newRow("minute 60") << 5 << 60 << QTime(0, 0);
    QTest::newRow("negative") << -1 << -1 << QTime(0, 0);
}

// A time no clock shows (only a damaged file holds one) starts the picker
// at 00:00, and saving stores what the picker shows.
void WindowTest::unformableTime()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QTime, shown);
    CMmsScheduleAddDlg editor(Item("T", hour, minute, 10, {3}), nullptr);
    editor.show();
    QCOMPARE(Child<QTimeEdit>(&editor, "control1031")->time(), shown);
    // Title, day and length of the item are valid, so the save goes through and stores the
    // picker's time in place of the bad one.
    Click(&editor, "control1034");
    QVERIFY(editor.GetSavedItem() != nullptr);
    QCOMPARE(editor.GetSavedItem()->hour, shown.hour());
    QCOMPARE(editor.GetSavedItem()->minute, shown.minute());
}

void WindowTest::failedSaveWarns()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    const std::string before = rig.ReadCfg();
    // A folder where the temporary file would go makes every save fail.
    QVERIFY(QDir().mkdir(QString::fromStdString(rig.CfgPath() + ".tmp")));
    SelectRow(dlg, 0);
    Click(dlg, "control1020");
    QCOMPARE(Texts(), QStringList{QStringLiteral("스케쥴을 파일에 저장하지 못했습니다. 바뀐 내용은 이 창에만 있습니다.")});
    // The delete is not undone when the save fails: the row is gone from the list and from the
    // store, while the file still has all four schedules.
    QCOMPARE(dlg->RowTexts().size(), 3);
    QCOMPARE(rig.Store().Count(), 3);
    QCOMPARE(rig.ReadCfg(), before);
}

// Sends the window to the tray and back in each way it can return. The icon and the window take
// turns: the icon goes up when the window hides and must be gone whenever the window is back, or a
// second minimise would meet an icon that is still there.
void WindowTest::minimiseGoesToTrayAndBack()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    // The window hides in response to the change of state, not inside showMinimized, so the test
    // waits for it.
    QTRY_VERIFY(!dlg->isVisible());
    QVERIFY(rig.area.shown);
    QCOMPARE(rig.area.tip, QStringLiteral("Q.X.R 녹화프로그램 V.10"));

    rig.area.Send(TrayEvent::kLeftButtonUp);  // a single click does nothing
    QCoreApplication::processEvents();
    QVERIFY(!dlg->isVisible());
    QVERIFY(rig.area.shown);

    rig.area.Send(TrayEvent::kDoubleClick);
    QVERIFY(dlg->isVisible());
    QVERIFY(!dlg->isMinimized());
    QVERIFY(!rig.area.shown);

    // And again, the same way.
    dlg->showMinimized();
    QTRY_VERIFY(!dlg->isVisible());
    QVERIFY(rig.area.shown);
    rig.area.Send(TrayEvent::kDoubleClick);
    QVERIFY(dlg->isVisible());
    QVERIFY(!rig.area.shown);

    // Brought back by the desktop instead of the icon: the icon goes too.
    dlg->showMinimized();
    QTRY_VERIFY(!dlg->isVisible());
    QVERIFY(rig.area.shown);
    dlg->show();
    // show alone may leave the window minimised. Clearing the state is what brings the
    // state-change event that counts as a restore and takes the icon away.
    dlg->setWindowState(Qt::WindowNoState);
    QVERIFY(!rig.area.shown);
    QVERIFY(dlg->isVisible());
}

void WindowTest::trayMenu()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    QSignalSpy finished(dlg, &QDialog::finished);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    QTRY_VERIFY(!dlg->isVisible());

    // Right click, then away: the menu closes with no command.
    rig.area.Send(TrayEvent::kRightButtonDown);
    QMenu* menu = dlg->findChild<QMenu*>("trayMenu");
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().size(), 3);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("열기"));
    QCOMPARE(menu->actions()[1]->text(), QStringLiteral("로그인할 때 시작"));
    QVERIFY(menu->actions()[1]->isCheckable());
    QCOMPARE(menu->actions()[2]->text(), QStringLiteral("종료"));
    QCOMPARE(menu->defaultAction(), menu->actions()[0]);
    menu->close();
    // The menu object is still there for a moment after it closes. Waiting until it is gone makes
    // sure that the next findChild gets the new menu.
    QTRY_VERIFY(dlg->findChild<QMenu*>("trayMenu") == nullptr);
    QVERIFY(!dlg->isVisible());
    QVERIFY(rig.area.shown);

    // "열기" restores.
    rig.area.Send(TrayEvent::kRightButtonDown);
    // trigger runs the action in place of a mouse click in the menu; the results can be checked
    // straight after.
    dlg->findChild<QMenu*>("trayMenu")->actions()[0]->trigger();
    QVERIFY(dlg->isVisible());
    QVERIFY(!rig.area.shown);
    QTRY_VERIFY(dlg->findChild<QMenu*>("trayMenu") == nullptr);

    // "종료" removes the icon and ends the window, also while recording,
    // once the user has said yes.
    rig.StartRecordings(6, 0);
    dlg->showMinimized();
    QTRY_VERIFY(!dlg->isVisible());
    rig.area.Send(TrayEvent::kRightButtonDown);
    dlg->findChild<QMenu*>("trayMenu")->actions()[2]->trigger();
    // m_answer is still yes from init, so this one question is answered and the window ends, with
    // finished sent once.
    QCOMPARE(m_questions, QStringList{"녹화 중인 방송이 있습니다. 끝낼까요?"});
    QCOMPARE(finished.count(), 1);
    QVERIFY(!rig.area.shown);
}

void WindowTest::trayAutostart_data()
{
    QTest::addColumn<bool>("wired");      // the window was given the autostart entry's switch
    QTest::addColumn<bool>("installed");  // the entry is there when the menu opens
    // An empty text from set means that it worked; any other text is the reason shown to the user.
    QTest::addColumn<QString>("refusal"); // what set gives back
    QTest::newRow("off: turned on") << true << false << QString();
    QTest::newRow("on: turned off") << true << true << QString();
    QTest::newRow("refused") << true << false << QStringLiteral("cannot write /x: Read-only file system");
    QTest::newRow("no switch") << false << false << QString();
}

void WindowTest::trayAutostart()
{
    QFETCH(bool, wired);
    QFETCH(bool, installed);
    QFETCH(QString, refusal);
    QList<bool> sets;  // before the rig: the window's switch refers to it
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    if (wired) {
        // The first function tells whether the entry is installed, the second sets it and returns
        // the refusal. On a refusal the state stays as it was, as a failed write would leave it.
        dlg->SetAutostart(AutostartSwitch{[&installed] { return installed; },
                                          [&](bool on) {
                                              sets << on;
                                              installed = refusal.isEmpty() ? on : installed;
                                              return refusal;
                                          }});
    }
    // Kept apart because the switch changes installed when the item is triggered.
    const bool before = installed;
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    QTRY_VERIFY(rig.area.shown);
    rig.area.Send(TrayEvent::kRightButtonDown);
    QAction* item = dlg->findChild<QMenu*>("trayMenu")->findChild<QAction*>("trayAutostart");
    QVERIFY(item != nullptr);
    QCOMPARE(item->isEnabled(), wired);
    QCOMPARE(item->isChecked(), before);
    item->trigger();
    // Without a switch the item is disabled, and trigger on a disabled action does nothing, so no
    // call is expected.
    QCOMPARE(sets, wired ? QList<bool>{!before} : QList<bool>{});
    QCOMPARE(installed, refusal.isEmpty() && wired ? !before : before);
    QCOMPARE(Texts(), refusal.isEmpty() ? QStringList{}
                                        : QStringList{QStringLiteral("로그인할 때 시작하는 설정을 바꾸지 못했습니다: ") + refusal});
    QVERIFY(!dlg->isVisible());  // the window stays in the tray
    dlg->findChild<QMenu*>("trayMenu")->close();
    QTRY_VERIFY(dlg->findChild<QMenu*>("trayMenu") == nullptr);

    // The next menu shows the entry as it is now.
    rig.area.Send(TrayEvent::kRightButtonDown);
    // After a refusal this matters most: the click had flipped the old item's tick, and the new
    // menu has to ask the switch again and show it unticked.
    item = dlg->findChild<QMenu*>("trayMenu")->findChild<QAction*>("trayAutostart");
    QCOMPARE(item->isChecked(), installed);
    dlg->findChild<QMenu*>("trayMenu")->close();
}

void WindowTest::noNotificationAreaOnlyMinimises()
{
    Rig rig;
    rig.area.available = false;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    // Nothing is supposed to happen, so there is no event to wait for. A few rounds of the event
    // loop give a wrong hide the chance to show itself.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    QVERIFY(dlg->isVisible());
    QVERIFY(dlg->isMinimized());
    // With no notification area there must be not even an attempt to add the icon; a hidden window
    // would have nothing to bring it back.
    QCOMPARE(rig.area.adds, 0);
}

void WindowTest::sysCommands_data()
{
    QTest::addColumn<WindowCommand>("command");
    QTest::addColumn<bool>("toTray");
    QTest::addColumn<bool>("about");
    QTest::newRow("minimise") << WindowCommand::kMinimize << true << false;
    QTest::newRow("restore") << WindowCommand::kRestore << false << false;
    QTest::newRow("about") << WindowCommand::kAbout << false << true;
}

void WindowTest::sysCommands()
{
    QFETCH(WindowCommand, command);
    QFETCH(bool, toTray);
    QFETCH(bool, about);
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    const QStringList rows = dlg->RowTexts();
    bool aboutShown = false;
    WhenModal(
        [&aboutShown](QWidget* w) {
            // A modal dialog of another kind is left alone here and does not count as the about
            // box.
            if (auto* box = qobject_cast<CAboutDlg*>(w)) {
                aboutShown = box->windowTitle() == QStringLiteral("Vaultcaster 정보");
                Click(box, "control1");
            }
        },
        about ? 400 : 5);
    // For the about command this returns once the lambda has closed the box, so aboutShown is
    // settled on the next line.
    dlg->OnSysCommand(command);
    QCOMPARE(aboutShown, about);
    QCOMPARE(rig.area.shown, toTray);
    QCOMPARE(dlg->isVisible(), !toTray);
    QCOMPARE(dlg->RowTexts(), rows);
    QVERIFY(Texts().isEmpty());
    if (about) {
        // F1 opens it too; Esc closes it.
        aboutShown = false;
        WhenModal([&aboutShown](QWidget* w) {
            aboutShown = qobject_cast<CAboutDlg*>(w) != nullptr;
            QTest::keyClick(w, Qt::Key_Escape);
        });
        // The key goes to the list, which has no use for it, and has to reach the dialog from
        // there.
        QTest::keyClick(Child<QTreeWidget>(dlg, "m_scheduleList"), Qt::Key_F1);
        QVERIFY(aboutShown);
        QVERIFY(dlg->isVisible());
    }
}

void WindowTest::trayEvents_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<int>("event");  // -1: ignored
    QTest::newRow("click") << QSystemTrayIcon::Trigger << int(TrayEvent::kLeftButtonUp);
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << int(TrayEvent::kDoubleClick);
    QTest::newRow("right button") << QSystemTrayIcon::Context << int(TrayEvent::kRightButtonDown);
    // A middle click and an unknown reason have no event of their own and must give nothing, so
    // that the window is not opened by accident.
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << -1;
    QTest::newRow("unknown") << QSystemTrayIcon::Unknown << -1;
}

void WindowTest::trayEvents()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(int, event);
    const std::optional<TrayEvent> got = TrayEventFor(reason);
    QCOMPARE(got ? int(*got) : -1, event);
}

void WindowTest::windowCommands_data()
{
    QTest::addColumn<int>("type");  // QEvent::Type
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("state");    // the window's state after the event
    QTest::addColumn<int>("command");  // -1: none
    const int change = QEvent::WindowStateChange;
    const int press = QEvent::KeyPress;
    const int none = Qt::NoModifier;
    QTest::newRow("minimised") << change << 0 << none << int(Qt::WindowMinimized) << int(WindowCommand::kMinimize);
    // The state is a set of flags: a window minimised from maximised carries both, so the
    // minimised flag has to be tested by itself and not by comparing the whole value.
    QTest::newRow("minimised from maximised")
        << change << 0 << none << int(Qt::WindowMinimized | Qt::WindowMaximized) << int(WindowCommand::kMinimize);
    QTest::newRow("normal again") << change << 0 << none << int(Qt::WindowNoState) << int(WindowCommand::kRestore);
    // Any state without the minimised flag counts as a restore, and so does maximising.
    QTest::newRow("maximised") << change << 0 << none << int(Qt::WindowMaximized) << int(WindowCommand::kRestore);
    QTest::newRow("F1") << press << int(Qt::Key_F1) << none << 0 << int(WindowCommand::kAbout);
    QTest::newRow("F1 while minimised") << press << int(Qt::Key_F1) << none << int(Qt::WindowMinimized)
                                        << int(WindowCommand::kAbout);
    QTest::newRow("Shift+F1") << press << int(Qt::Key_F1) << int(Qt::ShiftModifier) << 0 << -1;
    QTest::newRow("F2") << press << int(Qt::Key_F2) << none << 0 << -1;
    QTest::newRow("F1 released") << int(QEvent::KeyRelease) << int(Qt::Key_F1) << none << 0 << -1;
    // The state is minimised, but the event is not a change of state, so there is no command: both
    // have to be right.
    QTest::newRow("shown") << int(QEvent::Show) << 0 << none << int(Qt::WindowMinimized) << -1;
}

void WindowTest::windowCommands()
{
    QFETCH(int, type);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, state);
    QFETCH(int, command);
    const auto event_type = QEvent::Type(type);
    std::unique_ptr<QEvent> event;
    if (event_type == QEvent::KeyPress || event_type == QEvent::KeyRelease) {
        event = std::make_unique<QKeyEvent>(event_type, key, Qt::KeyboardModifiers(modifiers));
    } else {
        // Even a state change is a plain QEvent here, not a QWindowStateChangeEvent.
        // WindowCommandFor therefore has to take the new state from its second argument and must
        // not cast the event to that class.
        event = std::make_unique<QEvent>(event_type);
    }
    const std::optional<WindowCommand> got = WindowCommandFor(*event, Qt::WindowStates(state));
    QCOMPARE(got ? int(*got) : -1, command);
}

// The real-window check learns the rows from this file: it must hold what
// the list shows, and only once the list has been painted.
void WindowTest::windowCheckHookWritesDrawnRows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("rows");
    qputenv("MMS_WINDOW_ROWS", path.toLocal8Bit());
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    InstallWindowCheckHook(dlg);
    // The file is still written to this path further down, so the hook must have read the variable
    // when it was installed. Clearing it here keeps it from later tests.
    qunsetenv("MMS_WINDOW_ROWS");
    QCoreApplication::processEvents();
    // The events are handled once with the window still hidden: the rows already exist, but
    // nothing has been painted yet.
    QVERIFY(!QFile::exists(path));
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    QTRY_VERIFY(QFile::exists(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList expected{
        QStringLiteral("1\tOrvan_Drill\t월화수목금토\t05:40\t20분\t예\t아니오"),
        QStringLiteral("2\tKetrim\t월화수목금토\t06:00\t60분\t예\t아니오"),
        QStringLiteral("3\tZonami\t월화수목금토\t07:00\t20분\t예\t아니오"),
        QStringLiteral("4\tPelurin\t월화수목금토\t07:20\t20분\t예\t아니오"),
    };
    // One line for each row, cells separated by tabs, and a newline after the last row too.
    QCOMPARE(QString::fromUtf8(f.readAll()), expected.join('\n') + '\n');
}

void WindowTest::windowKeysClose_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("enter") << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("esc") << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void WindowTest::windowKeysClose()
{
    QFETCH(int, key);
    QFETCH(int, result);
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    QSignalSpy finished(dlg, &QDialog::finished);
    dlg->show();
    // The key is pressed in the list, where the focus usually is, and still has to end the window.
    // Enter and Escape differ in the result alone. No recording runs here, so no question comes
    // up.
    QTest::keyClick(Child<QTreeWidget>(dlg, "m_scheduleList"), Qt::Key(key));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].toInt(), result);
    QCOMPARE(rig.Store().Count(), 4);
}

void WindowTest::editingBesideAnotherScheduler_data()
{
    QTest::addColumn<QList<int>>("answers");  // what take_over gives, call by call
    QTest::addColumn<QStringList>("messages");
    // 0 means the other scheduler still has the folder, so the window asks again later; 1 means
    // this window has taken over; -1 means it could not start its own. The last two end the
    // asking, and -1 also brings a message.
    QTest::newRow("the other one ends") << QList<int>{0, 0, 1} << QStringList{};
    QTest::newRow("no scheduler of its own") << QList<int>{0, -1}
                                             << QStringList{QStringLiteral("스케쥴러를 시작할 수 없습니다.")};
}

void WindowTest::editingBesideAnotherScheduler()
{
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, messages);
    const QString editing = QStringLiteral("다른 MmsScheduler가 이 폴더의 녹음을 하고 있습니다. 이 창은 스케쥴만 고칩니다.");
    Rig rig;
    // Open puts the counter in place, so this has to be set before it.
    rig.count_follows = true;
    Rig::g_follows = 0;
    CMmsSchedulerDlg* dlg = rig.Open();
    const QSize plain = dlg->size();
    QSignalSpy status(dlg, &CMmsSchedulerDlg::StatusTextChanged);
    int calls = 0;
    // Past the end of the list the answer is 1, which lets a window that asks too often settle.
    // The call is counted all the same, so the comparison with answers.size() fails then.
    dlg->EditBesideScheduler([&] { return answers.value(calls++, 1); });
    dlg->show();
    QCOMPARE(dlg->StatusText(), editing);
    QVERIFY(Child<QLabel>(dlg, "statusText")->isVisible());
    // The status line takes room of its own, so the window grows while it is shown and has to
    // return to its plain size once it is empty.
    QVERIFY(dlg->height() > plain.height());
    QCOMPARE(status.count(), 1);

    // Editing only: the list is there to change, and nothing records here.
    QCOMPARE(dlg->RowTexts().size(), 4);
    QCOMPARE(Column(dlg, 6), (QStringList{"아니오", "아니오", "아니오", "아니오"}));
    QVERIFY(!rig.Store().SchedulerStarted());

    // The tries come from a timer, one after another, so the wait is longer than the usual five
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(dlg->StatusText().isEmpty(), 10000);
    QCOMPARE(calls, answers.size());
    QCOMPARE(Rig::g_follows, answers.size());  // the file is followed before each try
    QVERIFY(!Child<QLabel>(dlg, "statusText")->isVisible());
    QCOMPARE(dlg->size(), plain);
    QCOMPARE(Texts(), messages);
    QTest::qWait(1500);  // no more tries once it is settled
    QCOMPARE(calls, answers.size());
}

void WindowTest::listFollowsTheStore()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    SelectRow(dlg, 1);

    // A job starts and ends: its row shows it, and the mark stays.
    rig.StartRecordings(5, 40);
    // Nothing tells the window to redraw here: it has to notice the change in the store by itself,
    // and without losing the selected row.
    QTRY_COMPARE(Column(dlg, 6).value(0), QStringLiteral("예"));
    QCOMPARE(dlg->SelectionMark(), 1);
    QVERIFY(Child<QTreeWidget>(dlg, "m_scheduleList")->topLevelItem(1)->isSelected());

    // The window's own delete is drawn as the delete draws it, not again.
    Click(dlg, "control1020");
    QVERIFY(Texts().isEmpty());
    // Long enough for the window to look at the store again. Had it taken its own delete for a
    // change from outside, it would have drawn all rows anew as 1, 2, 3.
    QTest::qWait(1200);
    QCOMPARE(Column(dlg, 0), (QStringList{"1", "3", "4"}));

    // A change from elsewhere draws every row from the store.
    const ScheduleItem added = Item("Elsewhere", 9, 0, 5, {0});
    rig.Store().Append(&added);
    // The store was changed behind the window's back, so the whole list is drawn again. That
    // closes the gap in the numbers and leaves no row marked.
    QTRY_COMPARE(Column(dlg, 0), (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(Column(dlg, 1), (QStringList{"Orvan_Drill", "Zonami", "Pelurin", "Elsewhere"}));
    QCOMPARE(dlg->SelectionMark(), -1);
}

namespace {

// A Unix socket bound at path: listening without ever answering, or closed
// at once, leaving the file behind as a crashed window would.
bool BindSocket(const QString& path, bool keep_listening, int* fd_out)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    // One byte is left for the NUL, which the zeroed address already holds, so a path as long as
    // the array is turned down.
    if (static_cast<size_t>(p.size()) >= sizeof addr.sun_path) {
        return false;
    }
    memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    // With the socket left listening, the kernel completes a connection without accept being
    // called. The other side therefore connects and then gets no answer, which is the "silent"
    // case.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        return false;
    }
    if (!keep_listening) {
        // Closing the descriptor does not remove the file, so a later connect finds a socket with
        // nobody behind it and is refused.
        close(fd);
        return true;
    }
    *fd_out = fd;
    return true;
}

}  // namespace

void WindowTest::windowSocket_data()
{
    QTest::addColumn<QString>("before");  // what is at MmsScheduler.window
    QTest::addColumn<int>("start");       // CWindowListener::Start
    QTest::addColumn<QString>("after");   // what is there afterwards
    using S = CWindowListener::Start;
    QTest::newRow("nothing") << "nothing" << int(S::kListening) << "socket";
    QTest::newRow("a window") << "window" << int(S::kOtherShown) << "socket";
    // A socket nobody listens on is replaced, and the new window listens. One that accepts but
    // stays silent may belong to a living window, so it is left in place and the new window goes
    // without a socket.
    QTest::newRow("stale socket") << "stale" << int(S::kListening) << "socket";
    QTest::newRow("socket that does not answer") << "silent" << int(S::kNotListening) << "socket";
    // Whatever is not a socket is left as it is: the link and the file must still be there
    // afterwards.
    QTest::newRow("planted link") << "link" << int(S::kNotListening) << "link";
    QTest::newRow("plain file") << "file" << int(S::kNotListening) << "file";
}

void WindowTest::windowSocket()
{
    QFETCH(QString, before);
    QFETCH(int, start);
    QFETCH(QString, after);
    test_support::TempDir dir;
    const QString folder = QString::fromStdString(dir.Path());
    const QString path = folder + "/MmsScheduler.window";
    const std::string target = dir.Path() + "/target";
    // Made for all rows, but it listens in the "window" row alone; in the others it must receive
    // no request.
    CWindowListener first(folder);
    QSignalSpy shows(&first, &CWindowListener::ShowRequested);
    int silent_fd = -1;
    if (before == "window") {
        QCOMPARE(first.AskOrListen(), CWindowListener::Start::kListening);
    } else if (before == "stale" || before == "silent") {
        QVERIFY(BindSocket(path, before == "silent", &silent_fd));
    } else if (before == "link") {
        test_support::WriteBytes(target, {'k'});
        QCOMPARE(symlink(target.c_str(), path.toLocal8Bit().constData()), 0);
    } else if (before == "file") {
        test_support::WriteBytes(path.toStdString(), {'k'});
    }

    CWindowListener second(folder);
    QCOMPARE(int(second.AskOrListen()), start);
    QCOMPARE(shows.count(), before == "window" ? 1 : 0);

    struct stat st {};
    // lstat looks at the link itself, so the "link" row is not mistaken for the file the link
    // leads to.
    QCOMPARE(lstat(path.toLocal8Bit().constData(), &st), 0);
    const QString kind = S_ISSOCK(st.st_mode) ? "socket" : S_ISLNK(st.st_mode) ? "link" : "file";
    QCOMPARE(kind, after);
    if (before == "link") {
        // Shows that nothing was written or removed through the link.
        QCOMPARE(test_support::ReadText(target), std::string("k"));
    }
    if (silent_fd >= 0) {
        close(silent_fd);
    }
}

void WindowTest::secondWindowShowsTheFirst()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    CWindowListener first(QString::fromStdString(rig.Dir()));
    QCOMPARE(first.AskOrListen(), CWindowListener::Start::kListening);
    // The listener just reports the request; this connection is what makes the window act on it.
    QObject::connect(&first, &CWindowListener::ShowRequested, dlg, &CMmsSchedulerDlg::ShowFromElsewhere);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    QTRY_VERIFY(!dlg->isVisible());
    QVERIFY(rig.area.shown);

    CWindowListener second(QString::fromStdString(rig.Dir()));
    QCOMPARE(second.AskOrListen(), CWindowListener::Start::kOtherShown);
    // The window is back by the time the second start has its answer, and as with the icon's
    // double click the icon goes away with it.
    QVERIFY(dlg->isVisible());
    QVERIFY(!dlg->isMinimized());
    QVERIFY(!rig.area.shown);
}

namespace {

// A recording of the folder's history, written by the history's own writer.
HistoryRecord Recording(const std::string& dir, const char* id, const char* title, const char* name)
{
    // The record of a recording that has just begun: end and outcome stay unset until
    // EndRecording. The id ties both entries together, so it has to differ between the recordings
    // of one test.
    HistoryRecord r;
    r.id = id;
    r.kind = "scheduled";
    r.title = title;
    r.date = "2026-03-02";
    r.source = "127.0.0.10";
    r.file = dir + "/" + name;
    r.start = "2026-03-02T05:40:00+09:00";
    return r;
}

// Takes the record by value, so the caller's copy stays as it was at the start. The id and file
// are the same as in Started, which is how the end finds its recording.
void EndRecording(RecordingHistory* history, HistoryRecord r, const char* outcome, const char* reason, int64_t bytes)
{
    r.end = "2026-03-02T06:00:00+09:00";
    r.outcome = outcome;
    r.reason = reason;
    r.bytes = bytes;
    QVERIFY(history->Ended(r, nullptr));
}

QStringList FileLines(CMmsSchedulerDlg* dlg)
{
    auto* list = Child<QListWidget>(dlg, "control1022");
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        out << list->item(i)->text();
    }
    return out;
}

// Holds a file's lock as a running recording does.
class LockedFile {
public:
    // flock belongs to the open file and not to the process, so another open of the same path,
    // even within this test program, finds the lock taken. The file is created if it is missing.
    explicit LockedFile(const std::string& path) : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        QVERIFY(m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0);
    }
    // Closing the descriptor releases the lock; the file itself stays.
    ~LockedFile() { close(m_fd); }
    // A copy would close the same descriptor a second time.
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

private:
    int m_fd;
};

}  // namespace

// Beside another scheduler the recording marks are what it publishes in the
// history, and the refusals for a recording schedule follow them.
void WindowTest::editingMarksWhatTheOtherSchedulerRecords()
{
    Rig rig;
    RecordingHistory history(rig.Dir());
    const HistoryRecord zonami = Recording(rig.Dir(), "z", "Zonami", "Zonami.mp3");
    // Held through a pointer so that the lock can be dropped in the middle of the test. It is
    // taken before the start is written, so the history never names a running recording whose file
    // is unlocked.
    auto running = std::make_unique<LockedFile>(zonami.file);
    QVERIFY(history.Started(zonami, nullptr));
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(QString::fromStdString(rig.Dir()));
    dlg->EditBesideScheduler([] { return 0; });  // the other scheduler keeps the folder
    dlg->show();
    // The record's title is that of the third default schedule, so the mark appears in that row
    // although this store records nothing.
    QTRY_COMPARE(Column(dlg, 6), (QStringList{"아니오", "아니오", "예", "아니오"}));
    QVERIFY(!rig.Store().SchedulerStarted());

    SelectRow(dlg, 2);
    Click(dlg, "control1020");
    QCOMPARE(Texts(), QStringList{"녹음중인 컨텐츠는 삭제가 불가능합니다."});
    Click(dlg, "control1021");
    // Texts still holds the first refusal, so both are listed.
    QCOMPARE(Texts(), (QStringList{"녹음중인 컨텐츠는 삭제가 불가능합니다.", "녹음중인 컨텐츠는 수정이 불가능합니다."}));
    QCOMPARE(rig.Store().Count(), 4);

    // Its recording ends: the mark goes.
    running.reset();
    EndRecording(&history, zonami, "complete", "", 1);
    QTRY_COMPARE(Column(dlg, 6), (QStringList{"아니오", "아니오", "아니오", "아니오"}));
}

void WindowTest::recordedFilesFollowTheHistory()
{
    Rig rig;
    RecordingHistory history(rig.Dir());
    const HistoryRecord old = Recording(rig.Dir(), "a", "Morning", "Morning.mp3");
    QVERIFY(history.Started(old, nullptr));
    // 3 * 1024 * 1024 bytes are shown as 3.0 MB, and the 2048 of the second recording below as 2
    // KB.
    EndRecording(&history, old, "complete", "", 3 * 1024 * 1024);
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(QString::fromStdString(rig.Dir()));
    dlg->show();
    auto* list = Child<QListWidget>(dlg, "control1022");
    QVERIFY(list->isEnabled());
    // The order is that of the history, newest first. Sorting by text would not give it: both
    // lines start with the same date and time.
    QVERIFY(!list->isSortingEnabled());
    QCOMPARE(FileLines(dlg), QStringList{"2026-03-02 05:40  Morning  3.0 MB  완료"});
    list->setCurrentRow(0);

    // A job starts, newest first, then ends: the box follows, as the status line does.
    const HistoryRecord job = Recording(rig.Dir(), "b", "Alpha", "Alpha.asf");
    {
        // The lock is held within this block, so the recording counts as running until the block
        // ends and its end is written.
        LockedFile recording(job.file);
        QVERIFY(history.Started(job, nullptr));
        QTRY_COMPARE(FileLines(dlg).value(0), QStringLiteral("2026-03-02 05:40  Alpha  0 KB  녹화 중"));
        QVERIFY(dlg->StatusText().isEmpty());  // a start shows in the box only
    }
    EndRecording(&history, job, "failed", "connection lost", 2048);
    QTRY_COMPARE(FileLines(dlg), (QStringList{"2026-03-02 05:40  Alpha  2 KB  실패: connection lost",
                                               "2026-03-02 05:40  Morning  3.0 MB  완료"}));
    QCOMPARE(dlg->StatusText(), QStringLiteral("Alpha: 실패: connection lost"));
    // The window is visible, so the end is told in its status line and not through the tray.
    QVERIFY(rig.area.messages.isEmpty());
    // "Alpha" came in above, so the line chosen as row 0 is row 1 now. The selection has to follow
    // the recording, not the position.
    QCOMPARE(list->currentRow(), 1);  // the chosen line stayed on its recording
}

void WindowTest::notificationsWhileMinimised_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said_first");  // before the title
    QTest::newRow("complete") << "complete" << "" << "완료" << "scheduled" << "";
    QTest::newRow("failed") << "failed" << "server closed" << "실패: server closed" << "scheduled" << "";
    QTest::newRow("stopped") << "stopped" << "" << "중단" << "scheduled" << "";
    QTest::newRow("nothing received") << "nothing received" << "" << "받은 내용 없음" << "scheduled" << "";
    // The kind decides what stands before the title: a catch-up and a late start are named, an
    // ordinary scheduled recording is not.
    QTest::newRow("a catch-up") << "complete" << "" << "완료" << "catch-up" << "다시 받기: ";
    QTest::newRow("a late start") << "stopped" << "" << "중단" << "late" << "늦게 시작: ";
}

void WindowTest::notificationsWhileMinimised()
{
    QFETCH(QString, outcome);
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    QFETCH(QString, kind);
    QFETCH(QString, said_first);
    Rig rig;
    RecordingHistory history(rig.Dir());
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(QString::fromStdString(rig.Dir()));
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    // The messages go through the tray icon, so it has to be up before the recording starts.
    QTRY_VERIFY(rig.area.shown);

    HistoryRecord job = Recording(rig.Dir(), "j", "Evening", "Evening.mp3");
    job.kind = kind.toStdString();
    {
        LockedFile recording(job.file);
        QVERIFY(history.Started(job, nullptr));
        QTRY_COMPARE(rig.area.messages, QStringList{said_first + "Evening: 녹화 중"});
    }
    EndRecording(&history, job, outcome.toUtf8().constData(), reason.toUtf8().constData(), 10);
    // Counted first: one message for the start and one for the end, none of them repeated when the
    // window looks at the history again.
    QTRY_COMPARE(rig.area.messages.size(), 2);
    QCOMPARE(rig.area.messages[1], said_first + "Evening: " + shown);
    // What was said through the tray is not said again in the window.
    QVERIFY(dlg->StatusText().isEmpty());
}

void WindowTest::openRecordedFile_data()
{
    QTest::addColumn<QString>("name");  // of the recorded file; "other/" puts it in another folder
    QTest::addColumn<QString>("make");  // "file", "link" or "none"
    QTest::addColumn<QString>("how");   // "enter", "double" or "menu"
    QTest::addColumn<bool>("opened");
    QTest::newRow("mp3 by enter") << "Show.mp3" << "file" << "enter" << true;
    QTest::newRow("asf by double click") << "Show.asf" << "file" << "double" << true;
    QTest::newRow("by the menu") << "Show.mp3" << "file" << "menu" << true;
    QTest::newRow("a link") << "Show.mp3" << "link" << "enter" << false;
    // The folder "other" lies inside the rig's folder, but a recording in it still counts as
    // outside: the file has to be directly in the folder.
    QTest::newRow("outside the folder") << "other/Show.mp3" << "file" << "enter" << false;
    QTest::newRow("wrong extension") << "Show.sh" << "file" << "enter" << false;
    QTest::newRow("missing") << "Show.mp3" << "none" << "enter" << false;
}

void WindowTest::openRecordedFile()
{
    QFETCH(QString, name);
    QFETCH(QString, make);
    QFETCH(QString, how);
    QFETCH(bool, opened);
    Rig rig;
    QCOMPARE(mkdir((rig.Dir() + "/other").c_str(), 0755), 0);
    const std::string path = rig.Dir() + "/" + name.toStdString();
    if (make == "file") {
        test_support::WriteBytes(path, {'m'});
    } else if (make == "link") {
        // The link leads to an existing .mp3 and has a good name itself, so being a link is the
        // one reason left for the refusal.
        test_support::WriteBytes(rig.Dir() + "/other/target.mp3", {'m'});
        QCOMPARE(symlink((rig.Dir() + "/other/target.mp3").c_str(), path.c_str()), 0);
    }
    RecordingHistory history(rig.Dir());
    const HistoryRecord r = Recording(rig.Dir(), "o", "Show", name.toUtf8().constData());
    QVERIFY(history.Started(r, nullptr));
    EndRecording(&history, r, "complete", "", 1);
    CMmsSchedulerDlg* dlg = rig.Open();
    QSignalSpy finished(dlg, &QDialog::finished);
    dlg->FollowHistory(QString::fromStdString(rig.Dir()));
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    auto* list = Child<QListWidget>(dlg, "control1022");
    list->setFocus();
    list->setCurrentRow(0);
    const QRect row = list->visualItemRect(list->item(0));
    if (how == "enter") {
        QTest::keyClick(list, Qt::Key_Return);
    } else if (how == "double") {
        // The view acts on a double click just where it has seen the same row pressed before, so a
        // plain click comes first.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    } else {
        // The signal is sent by hand with a point inside the row, which is how the view would
        // report a right click.
        emit list->customContextMenuRequested(row.center());
        auto* menu = dlg->findChild<QMenu*>("filesMenu");
        QVERIFY(menu != nullptr);
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions()[0]->text(), QStringLiteral("파일 열기"));
        QCOMPARE(menu->actions()[1]->text(), QStringLiteral("폴더 열기"));
        menu->actions()[1]->trigger();
        QCOMPARE(m_opened.value(0), QUrl::fromLocalFile(QString::fromStdString(rig.Dir())));
        // The folder that was opened is dropped, so the check below sees the file alone.
        m_opened.clear();
        emit list->customContextMenuRequested(row.center());
        // The first menu may not be deleted yet, and last() picks the one opened just now.
        dlg->findChildren<QMenu*>("filesMenu").last()->actions()[0]->trigger();
    }
    QCOMPARE(finished.count(), 0);  // Enter in the box never closes the window
    if (opened) {
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(rig.Dir()) + "/" + name)});
        QVERIFY(Texts().isEmpty());
    } else {
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(Texts(), QStringList{"파일을 열 수 없습니다: " + QString::fromStdString(path)});
    }

    // An opener that cannot start says so too.
    if (opened) {
        // The file is as good as before; this time the opener reports a failure, and the user has
        // to see the same message as for a refused file.
        m_openerWorks = false;
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(Texts(), QStringList{"파일을 열 수 없습니다: " + QString::fromStdString(path)});
    }
}

void WindowTest::quitAsksWhileOwnJobRecords_data()
{
    QTest::addColumn<QString>("how");  // "esc", "enter", "close" or "tray"
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("editingOnly");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("ends");
    QTest::newRow("esc, nothing recording") << "esc" << false << false << false << false << true;
    QTest::newRow("esc, recording, no") << "esc" << true << false << false << true << false;
    QTest::newRow("esc, recording, yes") << "esc" << true << false << true << true << true;
    QTest::newRow("enter, recording, no") << "enter" << true << false << false << true << false;
    QTest::newRow("close box, recording, no") << "close" << true << false << false << true << false;
    QTest::newRow("close box, recording, yes") << "close" << true << false << true << true << true;
    QTest::newRow("tray, recording, no") << "tray" << true << false << false << true << false;
    QTest::newRow("tray, nothing recording") << "tray" << false << false << false << false << true;
    // The window is editing beside another scheduler, so although the store has an entry marked as
    // recording there is nothing of its own to lose, and it ends without a question.
    QTest::newRow("editing only, recording elsewhere") << "esc" << true << true << false << false << true;
}

void WindowTest::quitAsksWhileOwnJobRecords()
{
    QFETCH(QString, how);
    QFETCH(bool, recording);
    QFETCH(bool, editingOnly);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, ends);
    m_answer = answer;
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    QSignalSpy finished(dlg, &QDialog::finished);
    if (editingOnly) {
        // Answers 0 each time, so the window stays in editing only for the whole test.
        dlg->EditBesideScheduler([] { return 0; });
    }
    if (recording) {
        rig.StartRecordings(5, 40);
    }
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    if (how == "close") {
        dlg->close();
    } else if (how == "tray") {
        // The menu belongs to the tray icon, and the icon is there once the window has been
        // minimised.
        dlg->showMinimized();
        QTRY_VERIFY(rig.area.shown);
        rig.area.Send(TrayEvent::kRightButtonDown);
        dlg->findChild<QMenu*>("trayMenu")->actions()[2]->trigger();
    } else {
        QTest::keyClick(Child<QTreeWidget>(dlg, "m_scheduleList"), how == "esc" ? Qt::Key_Escape : Qt::Key_Return);
    }
    QCOMPARE(m_questions, asked ? QStringList{"녹화 중인 방송이 있습니다. 끝낼까요?"} : QStringList{});
    QCOMPARE(finished.count(), ends ? 1 : 0);
    if (how == "tray") {
        // Saying no must leave the icon, for the window is hidden and has no other sign on the
        // screen.
        QCOMPARE(rig.area.shown, !ends);  // "no" leaves the way back
    } else if (!ends) {
        QVERIFY(dlg->isVisible());
    }
}

void WindowTest::editorAsksBeforeDiscarding_data()
{
    QTest::addColumn<QString>("how");  // "esc", "enter" or "close"
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("esc, unchanged") << "esc" << false << false << true;
    QTest::newRow("esc, changed, no") << "esc" << true << false << false;
    QTest::newRow("esc, changed, yes") << "esc" << true << true << true;
    QTest::newRow("enter, unchanged") << "enter" << false << false << true;
    QTest::newRow("enter, changed, no") << "enter" << true << false << false;
    QTest::newRow("close box, changed, no") << "close" << true << false << false;
    QTest::newRow("close box, unchanged") << "close" << false << false << true;
}

void WindowTest::editorAsksBeforeDiscarding()
{
    QFETCH(QString, how);
    QFETCH(bool, changed);
    QFETCH(bool, answer);
    QFETCH(bool, closes);
    m_answer = answer;
    // Monday and Wednesday are set, so the click on control1025, Tuesday, ticks a box that was
    // clear and makes the form differ from the record.
    CMmsScheduleAddDlg editor(Item("Kept", 6, 30, 20, {0, 2}), nullptr);
    editor.show();
    if (changed) {
        QTest::mouseClick(Child<QCheckBox>(&editor, "control1025"), Qt::LeftButton);
    }
    if (how == "close") {
        editor.close();
    } else {
        QTest::keyClick(Child<QLineEdit>(&editor, "m_editTitle"), how == "esc" ? Qt::Key_Escape : Qt::Key_Return);
    }
    // An unchanged form closes without a question, whichever way it is left.
    QCOMPARE(m_questions, changed ? QStringList{"바뀐 내용을 버릴까요?"} : QStringList{});
    QCOMPARE(editor.isVisible(), !closes);
    // Nothing is saved in any row: leaving by these ways never stores the form, whether the answer
    // was yes or no.
    QVERIFY(editor.GetSavedItem() == nullptr);

    // "취소" throws the changes away without a question.
    if (!closes) {
        m_questions.clear();
        Click(&editor, "control1035");
        QVERIFY(!editor.isVisible());
        QVERIFY(m_questions.isEmpty());
    }
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
