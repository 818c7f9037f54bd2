// The list window: its rows, the add, delete and edit commands, following the
// store, and how the window ends.

#include "cp949.h"
#include "schedule_file.h"
#include "schedule_store.h"
#include "window_check_hook.h"
#include "window_test_base.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTreeWidget>

#include <cstring>

using namespace window_test;

namespace {

// Fills the editor and presses "저장".
void FillAndSave(QWidget* editor, const QString& title, std::initializer_list<int> days, const QString& minutes)
{
    auto* t = Child<QLineEdit>(editor, controls::kTitle);
    t->setText(title);  // keyClicks types ASCII only
    for (int d : days) {
        QTest::mouseClick(Child<QCheckBox>(editor, controls::kDays[d]), Qt::LeftButton);
    }
    auto* m = Child<QLineEdit>(editor, controls::kMinutes);
    m->clear();
    QTest::keyClicks(m, minutes);
    Click(editor, controls::kSave);
}

}  // namespace

class WindowListTest : public WindowTestBase {
    Q_OBJECT
private slots:
    void rowCells_data();
    void rowCells();
    void resizedWindowGrowsTheLists();
    void refusals_data();
    void refusals();
    void idColumnAfterDeleteAddEdit();
    void cancelledAddWritesNothing();
    void editRoundTripKeepsTimeAndReserved();
    void failedSaveWarns();
    void windowCheckHookWritesDrawnRows();
    void windowKeysClose_data();
    void windowKeysClose();
    void listFollowsTheStore();
    void quitAsksWhileOwnJobRecords_data();
    void quitAsksWhileOwnJobRecords();
    void quitAsksWhileACatchUpRecords();
};

void WindowListTest::rowCells_data()
{
    QTest::addColumn<int>("days");  // bit d = weekday d, Monday first
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("enabled");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("cells");  // the last one the type's label
    QTest::newRow("mon wed sun") << 0b1000101 << 7 << 5 << 20 << 1 << 0
                                 << "1\tT\t월수일\t07:05\t20분\t예\t아니오\tQXR라디오방송";
    QTest::newRow("no day") << 0 << 23 << 59 << 1 << 0 << 1 << "1\tT\t\t23:59\t1분\t아니오\t아니오\tLumiva(기독)";
    QTest::newRow("every day") << 0b1111111 << 0 << 0 << 600 << 1 << 2
                               << "1\tT\t월화수목금토일\t00:00\t600분\t예\t아니오\tDayvessel(기독)";
    QTest::newRow("internet radio") << 0b1 << 6 << 0 << 60 << 1 << 3 << "1\tT\t월\t06:00\t60분\t예\t아니오\t인터넷 라디오";
    QTest::newRow("a type outside the table") << 0b1 << 6 << 0 << 60 << 1 << 9 << "1\tT\t월\t06:00\t60분\t예\t아니오\t9";
}

void WindowListTest::rowCells()
{
    QFETCH(int, days);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, duration);
    QFETCH(int, enabled);
    QFETCH(int, type);
    QFETCH(QString, cells);
    Rig rig;
    ScheduleItem item = Item("T", hour, minute, duration, {});
    item.type = type;
    for (int d = 0; d < 7; ++d) {
        item.weekday[d] = (days >> d) & 1;
    }
    item.enabled = enabled;
    rig.WriteCfg({item});
    CMmsSchedulerDlg* dlg = rig.Open();
    QCOMPARE(dlg->RowTexts(), QStringList{cells});
    QCOMPARE(Child<QTreeWidget>(dlg, controls::kScheduleList)->headerItem()->text(7), QStringLiteral("타입"));
}

// At the template's size every control is where the template puts it; a
// larger window gives the lists the room, and the buttons go with the list.
void WindowListTest::resizedWindowGrowsTheLists()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    auto* list = Child<QTreeWidget>(dlg, controls::kScheduleList);
    auto* files = Child<QWidget>(dlg, controls::kRecordedFiles);
    auto* add = Child<QWidget>(dlg, controls::kAdd);
    const QSize seed = dlg->size();
    QCOMPARE(dlg->minimumSize(), seed);
    QVERIFY(dlg->maximumWidth() > seed.width() && dlg->maximumHeight() > seed.height());
    const QRect list_at_seed = list->geometry();
    const QRect files_at_seed = files->geometry();
    const QRect add_at_seed = add->geometry();
    QVERIFY(list->horizontalScrollBar()->isVisible() || list->header()->length() > list->viewport()->width());

    dlg->resize(seed.width() + 400, seed.height() + 200);
    QTRY_COMPARE(list->geometry(), list_at_seed.adjusted(0, 0, 400, 100));
    QCOMPARE(add->geometry(), add_at_seed.translated(0, 100));
    QCOMPARE(files->geometry(), files_at_seed.translated(0, 100).adjusted(0, 0, 400, 100));
    // Wide enough: every column, the type last, is in view with no scroll bar.
    QTRY_VERIFY(list->header()->length() <= list->viewport()->width());
    QTRY_VERIFY(!list->horizontalScrollBar()->isVisible());

    // A status line takes its room below the lists; the template's places come back at its size.
    dlg->EditBesideScheduler([] { return 1; });
    QCOMPARE(list->geometry(), list_at_seed.adjusted(0, 0, 400, 100));
    QTRY_VERIFY(dlg->StatusText().isEmpty());
    dlg->resize(seed);
    QTRY_COMPARE(list->geometry(), list_at_seed);
    QCOMPARE(add->geometry(), add_at_seed);
    QCOMPARE(files->geometry(), files_at_seed);
    QCOMPARE(dlg->size(), seed);
}

void WindowListTest::refusals_data()
{
    QTest::addColumn<int>("rows");         // 0: an empty list, else the four defaults
    QTest::addColumn<int>("recording");    // 0 none, 1 before the rows are drawn, 2 after
    QTest::addColumn<bool>("select");      // select row 0 first
    QTest::addColumn<QString>("command");  // control name
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("flagCell");  // the row's 녹화중 cell
    const QString none = QStringLiteral("항목을 선택해 주세요");
    QTest::newRow("delete, empty") << 0 << 0 << false << controls::kDelete << "삭제할 항목이 없습니다." << "";
    QTest::newRow("edit, empty") << 0 << 0 << false << controls::kEdit << none << "";
    QTest::newRow("delete, none chosen") << 4 << 0 << false << controls::kDelete << none << "아니오";
    QTest::newRow("edit, none chosen") << 4 << 0 << false << controls::kEdit << none << "아니오";
    QTest::newRow("delete, recording") << 4 << 1 << true << controls::kDelete << "녹음중인 컨텐츠는 삭제가 불가능합니다."
                                       << "예";
    QTest::newRow("edit, recording") << 4 << 1 << true << controls::kEdit << "녹음중인 컨텐츠는 수정이 불가능합니다."
                                     << "예";
    QTest::newRow("delete, began after draw")
        << 4 << 2 << true << controls::kDelete << "녹음중인 컨텐츠는 삭제가 불가능합니다." << "아니오";
    QTest::newRow("edit, began after draw")
        << 4 << 2 << true << controls::kEdit << "녹음중인 컨텐츠는 수정이 불가능합니다." << "아니오";
}

void WindowListTest::refusals()
{
    QFETCH(int, rows);
    QFETCH(int, recording);
    QFETCH(bool, select);
    QFETCH(QString, command);
    QFETCH(QString, message);
    QFETCH(QString, flagCell);
    Rig rig;
    if (rows == 0) {
        rig.WriteCfg({});
    }
    CMmsSchedulerDlg* dlg = nullptr;
    if (recording == 1) {
        dlg = rig.Open();  // the store must exist to record; draw again below
        rig.StartRecordings(5, 40);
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
        QCOMPARE(rig.Store().At(0).recording, 1);
    }
    const std::string before = rig.ReadCfg();
    const ino_t inode = rig.CfgInode();
    // A refusal never opens the editor; should it, cancel it so nothing blocks.
    WhenModal([](QWidget* w) { Click(w, controls::kCancel); }, 20);
    Click(dlg, command.toLatin1().constData());
    QCOMPARE(Texts(), QStringList{message});
    // Titled as the window is, which names the program's version.
    QCOMPARE(dlg->windowTitle(), QStringLiteral("QXR레코더 V" MMS_VERSION));
    QCOMPARE(m_messages[0].caption, dlg->windowTitle());
    QCOMPARE(dlg->RowTexts().size(), rows);
    if (rows > 0) {
        QCOMPARE(Column(dlg, 6).value(0), flagCell);
    }
    QCOMPARE(rig.Store().Count(), rows);
    QCOMPARE(rig.ReadCfg(), before);
    QCOMPARE(rig.CfgInode(), inode);
}

void WindowListTest::idColumnAfterDeleteAddEdit()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    QCOMPARE(Column(dlg, 0), (QStringList{"1", "2", "3", "4"}));

    SelectRow(dlg, 1);
    Click(dlg, controls::kDelete);
    QVERIFY(Texts().isEmpty());
    QCOMPARE(Column(dlg, 0), (QStringList{"1", "3", "4"}));
    QCOMPARE(Column(dlg, 1), (QStringList{"Orvan_Drill", "Zonami", "Pelurin"}));
    QCOMPARE(rig.ReadCfg().size(), kConfigHeaderSize + 3 * kScheduleItemSize);
    QCOMPARE(dlg->SelectionMark(), -1);

    // The mark went with the row: a second delete asks for a choice.
    Click(dlg, controls::kDelete);
    QCOMPARE(Texts(), QStringList{QStringLiteral("항목을 선택해 주세요")});
    QCOMPARE(rig.Store().Count(), 3);
    m_messages.clear();

    WhenModal([](QWidget* w) { FillAndSave(w, QStringLiteral("새벽기도"), {0, 6}, QStringLiteral("45")); });
    Click(dlg, controls::kAdd);
    QVERIFY(Texts().isEmpty());
    QCOMPARE(Column(dlg, 0), (QStringList{"1", "3", "4", "4"}));
    QCOMPARE(dlg->RowTexts().last().split('\t').mid(1, 2), (QStringList{"새벽기도", "월일"}));
    QCOMPARE(rig.ReadCfg().size(), kConfigHeaderSize + 4 * kScheduleItemSize);
    std::string title;
    Utf8ToCp949("새벽기도", &title);
    QCOMPARE(std::string(rig.FileRecord(3).title), title);
    QCOMPARE(rig.FileRecord(3).duration_min, 45);

    // Editing the row that shows 3 (index 1) draws it again as 2.
    SelectRow(dlg, 1);
    WhenModal([](QWidget* w) { Click(w, controls::kSave); });
    Click(dlg, controls::kEdit);
    QVERIFY(Texts().isEmpty());
    QCOMPARE(Column(dlg, 0), (QStringList{"1", "2", "4", "4"}));
    QCOMPARE(dlg->SelectionMark(), 1);
}

void WindowListTest::cancelledAddWritesNothing()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    const std::string before = rig.ReadCfg();
    const ino_t inode = rig.CfgInode();
    for (const char* how : {"cancel", "escape", "close"}) {
        WhenModal([how](QWidget* w) {
            QTest::keyClicks(Child<QLineEdit>(w, controls::kTitle), QStringLiteral("abc"));
            if (strcmp(how, "cancel") == 0) {
                Click(w, controls::kCancel);
            } else if (strcmp(how, "escape") == 0) {
                QTest::keyClick(w, Qt::Key_Escape);
            } else {
                w->close();
            }
        });
        Click(dlg, controls::kAdd);
    }
    QCOMPARE(dlg->RowTexts().size(), 4);
    QCOMPARE(rig.Store().Count(), 4);
    QCOMPARE(rig.ReadCfg(), before);
    QCOMPARE(rig.CfgInode(), inode);
}

void WindowListTest::editRoundTripKeepsTimeAndReserved()
{
    Rig rig;
    ScheduleItem item = Item("Orvan_Drill", 5, 40, 20, {0, 1, 2, 3, 4, 5});
    for (size_t i = 0; i < sizeof item.reserved; ++i) {
        item.reserved[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    rig.WriteCfg({item});
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    SelectRow(dlg, 0);
    QTime shown;
    WhenModal([&shown](QWidget* w) {
        shown = Child<QTimeEdit>(w, controls::kStartTime)->time();
        QCOMPARE(Child<QLineEdit>(w, controls::kTitle)->text(), QStringLiteral("Orvan_Drill"));
        QCOMPARE(Child<QLineEdit>(w, controls::kMinutes)->text(), QStringLiteral("20"));
        QVERIFY(Child<QCheckBox>(w, controls::kEnabled)->isChecked());
        QVERIFY(!Child<QCheckBox>(w, controls::kDays[6])->isChecked());
        Click(w, controls::kSave);
    });
    Click(dlg, controls::kEdit);
    QCOMPARE(shown, QTime(5, 40));
    QVERIFY(Texts().isEmpty());
    const ScheduleItem back = rig.FileRecord(0);
    QCOMPARE(memcmp(&back, &item, sizeof item), 0);
}

void WindowListTest::failedSaveWarns()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    const std::string before = rig.ReadCfg();
    // A folder where the temporary file would go makes every save fail.
    QVERIFY(QDir().mkdir(QString::fromStdString(rig.CfgPath() + ".tmp")));
    SelectRow(dlg, 0);
    Click(dlg, controls::kDelete);
    QCOMPARE(Texts(), QStringList{QStringLiteral("스케쥴을 파일에 저장하지 못했습니다. 바뀐 내용은 이 창에만 있습니다.")});
    QCOMPARE(dlg->RowTexts().size(), 3);
    QCOMPARE(rig.Store().Count(), 3);
    QCOMPARE(rig.ReadCfg(), before);
}

// The real-window check learns the rows from this file: it must hold what
// the list shows, and only once the list has been painted.
void WindowListTest::windowCheckHookWritesDrawnRows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("rows");
    qputenv("MMS_WINDOW_ROWS", path.toLocal8Bit());
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    InstallWindowCheckHook(dlg);
    qunsetenv("MMS_WINDOW_ROWS");
    QCoreApplication::processEvents();
    QVERIFY(!QFile::exists(path));
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    QTRY_VERIFY(QFile::exists(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList expected{
        QStringLiteral("1\tOrvan_Drill\t월화수목금토\t05:40\t20분\t예\t아니오\tQXR라디오방송"),
        QStringLiteral("2\tKetrim\t월화수목금토\t06:00\t60분\t예\t아니오\tQXR라디오방송"),
        QStringLiteral("3\tZonami\t월화수목금토\t07:00\t20분\t예\t아니오\tQXR라디오방송"),
        QStringLiteral("4\tPelurin\t월화수목금토\t07:20\t20분\t예\t아니오\tQXR라디오방송"),
    };
    QCOMPARE(QString::fromUtf8(f.readAll()), expected.join('\n') + '\n');
}

void WindowListTest::windowKeysClose_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("enter") << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("esc") << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void WindowListTest::windowKeysClose()
{
    QFETCH(int, key);
    QFETCH(int, result);
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    QSignalSpy finished(dlg, &QDialog::finished);
    dlg->show();
    QTest::keyClick(Child<QTreeWidget>(dlg, controls::kScheduleList), Qt::Key(key));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].toInt(), result);
    QCOMPARE(rig.Store().Count(), 4);
}

void WindowListTest::listFollowsTheStore()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    SelectRow(dlg, 1);

    // A job starts and ends: its row shows it, and the mark stays.
    rig.StartRecordings(5, 40);
    QTRY_COMPARE(Column(dlg, 6).value(0), QStringLiteral("예"));
    QCOMPARE(dlg->SelectionMark(), 1);
    QVERIFY(Child<QTreeWidget>(dlg, controls::kScheduleList)->topLevelItem(1)->isSelected());

    // The window's own delete is drawn as the delete draws it, not again.
    Click(dlg, controls::kDelete);
    QVERIFY(Texts().isEmpty());
    QTest::qWait(1200);
    QCOMPARE(Column(dlg, 0), (QStringList{"1", "3", "4"}));

    // A change from elsewhere draws every row from the store.
    const ScheduleItem added = Item("Elsewhere", 9, 0, 5, {0});
    rig.Store().Append(&added);
    QTRY_COMPARE(Column(dlg, 0), (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(Column(dlg, 1), (QStringList{"Orvan_Drill", "Zonami", "Pelurin", "Elsewhere"}));
    QCOMPARE(dlg->SelectionMark(), -1);
}

void WindowListTest::quitAsksWhileOwnJobRecords_data()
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
    QTest::newRow("editing only, recording elsewhere") << "esc" << true << true << false << false << true;
}

void WindowListTest::quitAsksWhileOwnJobRecords()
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
        dlg->showMinimized();
        QTRY_VERIFY(rig.area.shown);
        rig.area.Send(TrayEvent::kRightButtonDown);
        dlg->findChild<QMenu*>(controls::kTrayMenu)->findChild<QAction*>(controls::kTrayExit)->trigger();
    } else {
        QTest::keyClick(Child<QTreeWidget>(dlg, controls::kScheduleList), how == "esc" ? Qt::Key_Escape : Qt::Key_Return);
    }
    QCOMPARE(m_questions, asked ? QStringList{"녹화 중인 방송이 있습니다. 끝낼까요?"} : QStringList{});
    QCOMPARE(m_questionCaptions, asked ? QStringList{dlg->windowTitle()} : QStringList{});
    QCOMPARE(finished.count(), ends ? 1 : 0);
    if (how == "tray") {
        QCOMPARE(rig.area.shown, !ends);  // "no" leaves the way back
    } else if (!ends) {
        QVERIFY(dlg->isVisible());
    }
}

// A catch-up records without marking its schedule: Esc asks all the same.
void WindowListTest::quitAsksWhileACatchUpRecords()
{
    m_answer = false;
    Rig rig;
    ScheduleItem ondemand = Item("Ondemand", 5, 40, 20, {0});
    ondemand.type = 1;
    rig.WriteCfg({ondemand});
    rig.MissMinuteBefore(5, 40);
    CMmsSchedulerDlg* dlg = rig.Open();
    QSignalSpy finished(dlg, &QDialog::finished);
    rig.StartRecordings(6, 0);
    QCOMPARE(rig.Store().RunningJobs(), 1);
    QCOMPARE(rig.Store().At(0).recording, 0);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    QTest::keyClick(Child<QTreeWidget>(dlg, controls::kScheduleList), Qt::Key_Escape);
    QCOMPARE(m_questions, QStringList{"녹화 중인 방송이 있습니다. 끝낼까요?"});
    QCOMPARE(finished.count(), 0);
    QVERIFY(dlg->isVisible());
}

QTEST_MAIN(WindowListTest)
#include "window_list_test.moc"
