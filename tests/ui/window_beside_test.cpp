// A window beside another program on its folder: a headless scheduler it only
// edits beside until it takes over, and another window it shows instead of opening.

#include "history.h"
#include "schedule_store.h"
#include "support/file_bytes.h"
#include "window_listener.h"
#include "window_test_base.h"

#include <QLabel>
#include <QSignalSpy>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace window_test;

namespace {

// A Unix socket bound at path: listening without ever answering, or closed
// at once, leaving the file behind as a crashed window would.
bool BindSocket(const QString& path, bool keep_listening, int* fd_out)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    if (static_cast<size_t>(p.size()) >= sizeof addr.sun_path) {
        return false;
    }
    memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        return false;
    }
    if (!keep_listening) {
        close(fd);
        return true;
    }
    *fd_out = fd;
    return true;
}

}  // namespace

class WindowBesideTest : public WindowTestBase {
    Q_OBJECT
private slots:
    void editingBesideAnotherScheduler_data();
    void editingBesideAnotherScheduler();
    void editingMarksWhatTheOtherSchedulerRecords();
    void windowSocket_data();
    void windowSocket();
    void secondWindowShowsTheFirst();
};

void WindowBesideTest::editingBesideAnotherScheduler_data()
{
    QTest::addColumn<QList<int>>("answers");  // what take_over gives, call by call
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("the other one ends") << QList<int>{0, 0, 1} << QStringList{};
    QTest::newRow("no scheduler of its own") << QList<int>{0, -1}
                                             << QStringList{QStringLiteral("스케쥴러를 시작할 수 없습니다.")};
}

void WindowBesideTest::editingBesideAnotherScheduler()
{
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, messages);
    const QString editing = QStringLiteral("다른 MmsScheduler가 이 폴더의 녹음을 하고 있습니다. 이 창은 스케쥴만 고칩니다.");
    Rig rig;
    rig.count_follows = true;
    Rig::g_follows = 0;
    CMmsSchedulerDlg* dlg = rig.Open();
    const QSize plain = dlg->size();
    QSignalSpy status(dlg, &CMmsSchedulerDlg::StatusTextChanged);
    int calls = 0;
    dlg->EditBesideScheduler([&] { return answers.value(calls++, 1); });
    dlg->show();
    QCOMPARE(dlg->StatusText(), editing);
    QVERIFY(Child<QLabel>(dlg, controls::kStatusLine)->isVisible());
    QVERIFY(dlg->height() > plain.height());
    QCOMPARE(status.count(), 1);

    // Editing only: the list is there to change, and nothing records here.
    QCOMPARE(dlg->RowTexts().size(), 4);
    QCOMPARE(Column(dlg, 6), (QStringList{"아니오", "아니오", "아니오", "아니오"}));
    QVERIFY(!rig.Store().SchedulerStarted());

    QTRY_VERIFY_WITH_TIMEOUT(dlg->StatusText().isEmpty(), 10000);
    QCOMPARE(calls, answers.size());
    QCOMPARE(Rig::g_follows, answers.size());  // the file is followed before each try
    QVERIFY(!Child<QLabel>(dlg, controls::kStatusLine)->isVisible());
    QCOMPARE(dlg->size(), plain);
    QCOMPARE(Texts(), messages);
    QTest::qWait(1500);  // no more tries once it is settled
    QCOMPARE(calls, answers.size());
}

// Beside another scheduler the recording marks are what it publishes in the
// history, and the refusals for a recording schedule follow them.
void WindowBesideTest::editingMarksWhatTheOtherSchedulerRecords()
{
    Rig rig;
    RecordingHistory history(rig.Dir());
    const HistoryRecord zonami = Recording(rig.Dir(), "z", "Zonami", "Zonami.mp3");
    auto running = std::make_unique<LockedFile>(zonami.file);
    QVERIFY(history.Started(zonami, nullptr));
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());
    dlg->EditBesideScheduler([] { return 0; });  // the other scheduler keeps the folder
    dlg->show();
    QTRY_COMPARE(Column(dlg, 6), (QStringList{"아니오", "아니오", "예", "아니오"}));
    QVERIFY(!rig.Store().SchedulerStarted());

    SelectRow(dlg, 2);
    Click(dlg, controls::kDelete);
    QCOMPARE(Texts(), QStringList{"녹음중인 컨텐츠는 삭제가 불가능합니다."});
    Click(dlg, controls::kEdit);
    QCOMPARE(Texts(), (QStringList{"녹음중인 컨텐츠는 삭제가 불가능합니다.", "녹음중인 컨텐츠는 수정이 불가능합니다."}));
    QCOMPARE(rig.Store().Count(), 4);

    // Its recording ends: the mark goes.
    running.reset();
    EndRecording(&history, zonami, "complete", "", 1);
    QTRY_COMPARE(Column(dlg, 6), (QStringList{"아니오", "아니오", "아니오", "아니오"}));
}

void WindowBesideTest::windowSocket_data()
{
    QTest::addColumn<QString>("before");  // what is at MmsScheduler.window
    QTest::addColumn<int>("start");       // CWindowListener::Start
    QTest::addColumn<QString>("after");   // what is there afterwards
    using S = CWindowListener::Start;
    QTest::newRow("nothing") << "nothing" << int(S::kListening) << "socket";
    QTest::newRow("a window") << "window" << int(S::kOtherShown) << "socket";
    QTest::newRow("stale socket") << "stale" << int(S::kListening) << "socket";
    QTest::newRow("socket that does not answer") << "silent" << int(S::kNotListening) << "socket";
    QTest::newRow("planted link") << "link" << int(S::kNotListening) << "link";
    QTest::newRow("plain file") << "file" << int(S::kNotListening) << "file";
}

void WindowBesideTest::windowSocket()
{
    QFETCH(QString, before);
    QFETCH(int, start);
    QFETCH(QString, after);
    test_support::TempDir dir;
    const QString folder = QString::fromStdString(dir.Path());
    const QString path = folder + "/MmsScheduler.window";
    const std::string target = dir.Path() + "/target";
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
    QCOMPARE(lstat(path.toLocal8Bit().constData(), &st), 0);
    const QString kind = S_ISSOCK(st.st_mode) ? "socket" : S_ISLNK(st.st_mode) ? "link" : "file";
    QCOMPARE(kind, after);
    if (before == "link") {
        QCOMPARE(test_support::ReadText(target), std::string("k"));
    }
    if (silent_fd >= 0) {
        close(silent_fd);
    }
}

void WindowBesideTest::secondWindowShowsTheFirst()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    CWindowListener first(QString::fromStdString(rig.Dir()));
    QCOMPARE(first.AskOrListen(), CWindowListener::Start::kListening);
    QObject::connect(&first, &CWindowListener::ShowRequested, dlg, &CMmsSchedulerDlg::ShowFromElsewhere);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    QTRY_VERIFY(!dlg->isVisible());
    QVERIFY(rig.area.shown);

    CWindowListener second(QString::fromStdString(rig.Dir()));
    QCOMPARE(second.AskOrListen(), CWindowListener::Start::kOtherShown);
    QVERIFY(dlg->isVisible());
    QVERIFY(!dlg->isMinimized());
    QVERIFY(!rig.area.shown);
}

QTEST_MAIN(WindowBesideTest)
#include "window_beside_test.moc"
