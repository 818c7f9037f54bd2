// The recorded-files box: the history it shows, the news of recordings, and
// the files it opens.

#include "history.h"
#include "history_list.h"
#include "output_names.h"
#include "support/file_bytes.h"
#include "window_test_base.h"

#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using namespace window_test;

namespace {

QStringList FileLines(CMmsSchedulerDlg* dlg)
{
    auto* list = Child<QListWidget>(dlg, controls::kRecordedFiles);
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        out << list->item(i)->text();
    }
    return out;
}

}  // namespace

class WindowFilesTest : public WindowTestBase {
    Q_OBJECT
private slots:
    void recordedFilesFollowTheHistory();
    void recordedFilesFollowAFolderNamedInCp949();
    void partialRecordingsAndNotes();
    void aRenamedRecordingShowsRunningWithItsSize();
    void aRowSaysWhyNothingCame();
    void aRemovedRecordingAndAFailedCommandAreShown();
    void notificationsWhileMinimised_data();
    void notificationsWhileMinimised();
    void openRecordedFile_data();
    void openRecordedFile();
    void openWithoutAnOpenerNamesItsPackage();
};

void WindowFilesTest::recordedFilesFollowTheHistory()
{
    Rig rig;
    RecordingHistory history(rig.Dir());
    const HistoryRecord old = Recording(rig.Dir(), "a", "Morning", "Morning.mp3");
    QVERIFY(history.Started(old, nullptr));
    EndRecording(&history, old, "complete", "", 3 * 1024 * 1024);
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());
    dlg->show();
    auto* list = Child<QListWidget>(dlg, controls::kRecordedFiles);
    QVERIFY(list->isEnabled());
    QVERIFY(!list->isSortingEnabled());
    QCOMPARE(FileLines(dlg), QStringList{"2026-03-02 05:40  Morning  3.0 MB  완료"});
    list->setCurrentRow(0);

    // A job starts, newest first, then ends: the box follows, as the status line does.
    const HistoryRecord job = Recording(rig.Dir(), "b", "Alpha", "Alpha.asf");
    {
        LockedFile recording(job.file);
        QVERIFY(history.Started(job, nullptr));
        QTRY_COMPARE(FileLines(dlg).value(0), QStringLiteral("2026-03-02 05:40  Alpha  0 KB  녹화 중"));
        QVERIFY(dlg->StatusText().isEmpty());  // a start shows in the box only
    }
    EndRecording(&history, job, "failed", "connection lost", 2048);
    QTRY_COMPARE(FileLines(dlg), (QStringList{"2026-03-02 05:40  Alpha  2 KB  실패: connection lost",
                                               "2026-03-02 05:40  Morning  3.0 MB  완료"}));
    QCOMPARE(dlg->StatusText(), QStringLiteral("Alpha: 실패: connection lost"));
    QVERIFY(rig.area.messages.isEmpty());
    QCOMPARE(list->currentRow(), 1);  // the chosen line stayed on its recording
}

// The folder's name is handed on as its bytes, whatever they are.
void WindowFilesTest::recordedFilesFollowAFolderNamedInCp949()
{
    Rig rig;
    const std::string folder = rig.Dir() + "/\xb3\xec\xc8\xad";  // "녹화" in CP949: no UTF-8
    QCOMPARE(mkdir(folder.c_str(), 0755), 0);
    RecordingHistory history(folder);
    const HistoryRecord done = Recording(folder, "a", "Morning", "Morning.mp3");
    QVERIFY(history.Started(done, nullptr));
    EndRecording(&history, done, "complete", "", 2048);
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(folder);
    dlg->show();
    QCOMPARE(FileLines(dlg), QStringList{"2026-03-02 05:40  Morning  2 KB  완료"});
}

// A partial recording's line says 일부만 with what is missing; every line's
// tooltip adds the notes of its breaks and gaps.
void WindowFilesTest::partialRecordingsAndNotes()
{
    Rig rig;
    RecordingHistory history(rig.Dir());
    const char* note = "no media 05:40:02-05:40:08 (6 s): the server ended the session (127.0.0.10)";
    const std::string missing = std::string("missing 6 s of 8 s: ") + note;
    const struct {
        const char* id;
        const char* outcome;
        std::string reason;
        const char* notes;
    } ended[] = {
        {"c", "complete", "", "no media 05:41:00-05:41:03 (3 s): cut"},
        {"f", "failed", "HTTP 404 from h", "segment 2 left out"},
        {"p", "partial", missing, note},
    };
    for (const auto& e : ended) {
        const HistoryRecord r = Recording(rig.Dir(), e.id, e.id, "x.mp3");
        QVERIFY(history.Started(r, nullptr));
        EndRecording(&history, r, e.outcome, e.reason.c_str(), 2048, e.notes);
    }
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());
    dlg->show();
    QCOMPARE(FileLines(dlg), (QStringList{"2026-03-02 05:40  p  2 KB  일부만: " + QString::fromStdString(missing),
                                           "2026-03-02 05:40  f  2 KB  실패: HTTP 404 from h",
                                           "2026-03-02 05:40  c  2 KB  완료"}));
    auto* list = Child<QListWidget>(dlg, controls::kRecordedFiles);
    QCOMPARE(list->item(0)->toolTip(), "일부만: " + QString::fromStdString(missing));
    QCOMPARE(list->item(1)->toolTip(), QStringLiteral("실패: HTTP 404 from h; segment 2 left out"));
    QCOMPARE(list->item(2)->toolTip(), QStringLiteral("완료: no media 05:41:00-05:41:03 (3 s): cut"));
}

// A web recording renamed from .mp3 to .ts while it records: its line follows
// the renamed line to the file, whose size grows with no word in the history;
// once nothing holds the file (its process died) it is 비정상 종료, size kept.
void WindowFilesTest::aRenamedRecordingShowsRunningWithItsSize()
{
    Rig rig;
    RecordingHistory history(rig.Dir());
    HistoryRecord job = Recording(rig.Dir(), "w", "Web", "Web.mp3");
    job.type = 3;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());
    dlg->show();
    const std::string renamed = rig.Dir() + "/Web.ts";
    {
        LockedFile recording(renamed);
        QVERIFY(history.Started(job, nullptr));
        job.file = renamed;
        QVERIFY(history.Renamed(job, nullptr));
        QVERIFY(test_support::WriteBytes(renamed, std::vector<uint8_t>(2048, 'a')));
        QTRY_COMPARE(FileLines(dlg), QStringList{"2026-03-02 05:40  Web  2 KB  녹화 중"});
        QVERIFY(test_support::WriteBytes(renamed, std::vector<uint8_t>(3 * 1024, 'a')));
        QTRY_COMPARE(FileLines(dlg), QStringList{"2026-03-02 05:40  Web  3 KB  녹화 중"});
    }
    QTRY_COMPARE(FileLines(dlg), QStringList{"2026-03-02 05:40  Web  3 KB  비정상 종료"});
    QVERIFY(rig.area.messages.isEmpty());
}

// A recording with nothing in it, or one that could not start, says why in
// its row and, whole, in the row's tooltip.
void WindowFilesTest::aRowSaysWhyNothingCame()
{
    Rig rig;
    RecordingHistory history(rig.Dir());
    const std::string long_reason = "the server answered with text/html and no audio: " + std::string(80, 'x');
    HistoryRecord empty = Recording(rig.Dir(), "a", "Morning", "Morning.mp3");
    QVERIFY(history.Started(empty, nullptr));
    EndRecording(&history, empty, "nothing received", long_reason.c_str(), 0);
    HistoryRecord refused = Recording(rig.Dir(), "b", "Ketrim", "");
    refused.file.clear();
    QVERIFY(history.Started(refused, nullptr));
    EndRecording(&history, refused, "failed", "cannot be recorded: unknown type 5", 0);
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());
    dlg->show();
    const QString nothing = QStringLiteral("받은 내용 없음: ") + QString::fromStdString(long_reason);
    QCOMPARE(FileLines(dlg), (QStringList{"2026-03-02 05:40  Ketrim  0 KB  실패: cannot be recorded: unknown type 5",
                                           "2026-03-02 05:40  Morning  0 KB  " + nothing}));
    auto* list = Child<QListWidget>(dlg, controls::kRecordedFiles);
    QCOMPARE(list->item(1)->toolTip(), nothing);
    QCOMPARE(list->item(0)->toolTip(), QStringLiteral("실패: cannot be recorded: unknown type 5"));
}

// A recording whose file retention removed says 삭제됨 in place of its size
// and why in its tooltip, after the after-recording command's failure.
void WindowFilesTest::aRemovedRecordingAndAFailedCommandAreShown()
{
    Rig rig;
    RecordingHistory history(rig.Dir());
    const HistoryRecord r = Recording(rig.Dir(), "a", "News", "News.mp3");
    QVERIFY(history.Started(r, nullptr));
    EndRecording(&history, r, "complete", "", 2048);
    std::vector<HistoryEntry> entries;
    std::string why;
    QVERIFY(ReadHistory(rig.Dir(), &entries, &why));
    QVERIFY(history.AfterRecordingFailed(entries[0].record, "after-recording command failed: exit status 1", nullptr));
    QVERIFY(history.Removed(entries[0].record, "older than 7 days", nullptr));
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());
    dlg->show();
    QCOMPARE(FileLines(dlg), QStringList{"2026-03-02 05:40  News  삭제됨  완료"});
    QCOMPARE(Child<QListWidget>(dlg, controls::kRecordedFiles)->item(0)->toolTip(),
             QStringLiteral("완료: after-recording command failed: exit status 1 (삭제됨: older than 7 days)"));
}

void WindowFilesTest::notificationsWhileMinimised_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said_first");  // before the title
    QTest::newRow("complete") << "complete" << "" << "완료" << "scheduled" << "";
    QTest::newRow("failed") << "failed" << "server closed" << "실패: server closed" << "scheduled" << "";
    QTest::newRow("partial") << "partial" << "missing 6 s of 8 s" << "일부만: missing 6 s of 8 s" << "scheduled" << "";
    QTest::newRow("stopped") << "stopped" << "" << "중단" << "scheduled" << "";
    QTest::newRow("nothing received") << "nothing received" << "" << "받은 내용 없음" << "scheduled" << "";
    QTest::newRow("nothing received, and why") << "nothing received" << "the server sent no audio"
                                               << "받은 내용 없음: the server sent no audio" << "scheduled" << "";
    QTest::newRow("a catch-up") << "complete" << "" << "완료" << "catch-up" << "다시 받기: ";
    QTest::newRow("a late start") << "stopped" << "" << "중단" << "late" << "늦게 시작: ";
}

void WindowFilesTest::notificationsWhileMinimised()
{
    QFETCH(QString, outcome);
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    QFETCH(QString, kind);
    QFETCH(QString, said_first);
    Rig rig;
    RecordingHistory history(rig.Dir());
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    QTRY_VERIFY(rig.area.shown);

    HistoryRecord job = Recording(rig.Dir(), "j", "Evening", "Evening.mp3");
    job.kind = kind.toStdString();
    {
        LockedFile recording(job.file);
        QVERIFY(history.Started(job, nullptr));
        QTRY_COMPARE(rig.area.messages, QStringList{said_first + "Evening: 녹화 중"});
    }
    EndRecording(&history, job, outcome.toUtf8().constData(), reason.toUtf8().constData(), 10);
    QTRY_COMPARE(rig.area.messages.size(), 2);
    QCOMPARE(rig.area.messages[1], said_first + "Evening: " + shown);
    QVERIFY(dlg->StatusText().isEmpty());
}

void WindowFilesTest::openRecordedFile_data()
{
    QTest::addColumn<QString>("name");  // of the recorded file; "other/" puts it in another folder
    QTest::addColumn<QString>("make");  // "file", "link" or "none"
    QTest::addColumn<QString>("how");   // "enter", "double" or "menu"
    QTest::addColumn<bool>("opened");
    for (const RecordingExtension& row : RecordingExtensions()) {
        const QString name = QStringLiteral("Show.") + QString::fromLatin1(row.extension);
        QTest::newRow(qPrintable(name + " by enter")) << name << "file" << "enter" << true;
    }
    QTest::newRow("asf by double click") << "Show.asf" << "file" << "double" << true;
    QTest::newRow("by the menu") << "Show.mp3" << "file" << "menu" << true;
    QTest::newRow("a link") << "Show.mp3" << "link" << "enter" << false;
    QTest::newRow("outside the folder") << "other/Show.mp3" << "file" << "enter" << false;
    QTest::newRow("wrong extension") << "Show.sh" << "file" << "enter" << false;
    QTest::newRow("missing") << "Show.mp3" << "none" << "enter" << false;
}

void WindowFilesTest::openRecordedFile()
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
        test_support::WriteBytes(rig.Dir() + "/other/target.mp3", {'m'});
        QCOMPARE(symlink((rig.Dir() + "/other/target.mp3").c_str(), path.c_str()), 0);
    }
    RecordingHistory history(rig.Dir());
    const HistoryRecord r = Recording(rig.Dir(), "o", "Show", name.toUtf8().constData());
    QVERIFY(history.Started(r, nullptr));
    EndRecording(&history, r, "complete", "", 1);
    CMmsSchedulerDlg* dlg = rig.Open();
    QSignalSpy finished(dlg, &QDialog::finished);
    dlg->FollowHistory(rig.Dir());
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    auto* list = Child<QListWidget>(dlg, controls::kRecordedFiles);
    list->setFocus();
    list->setCurrentRow(0);
    const QRect row = list->visualItemRect(list->item(0));
    if (how == "enter") {
        QTest::keyClick(list, Qt::Key_Return);
    } else if (how == "double") {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    } else {
        emit list->customContextMenuRequested(row.center());
        auto* menu = dlg->findChild<QMenu*>(controls::kFilesMenu);
        QVERIFY(menu != nullptr);
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions()[0]->text(), QStringLiteral("파일 열기"));
        QCOMPARE(menu->actions()[1]->text(), QStringLiteral("폴더 열기"));
        menu->actions()[1]->trigger();
        QCOMPARE(m_opened.value(0), QUrl::fromLocalFile(QString::fromStdString(rig.Dir())));
        m_opened.clear();
        emit list->customContextMenuRequested(row.center());
        dlg->findChildren<QMenu*>(controls::kFilesMenu).last()->actions()[0]->trigger();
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
        m_openerWorks = false;
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(Texts(), QStringList{"파일을 열 수 없습니다: " + QString::fromStdString(path)});
    }
}

// With no xdg-open on the PATH the desktop's own opener says what to install.
void WindowFilesTest::openWithoutAnOpenerNamesItsPackage()
{
    Rig rig;
    const std::string path = rig.Dir() + "/Show.ts";
    test_support::WriteBytes(path, {'m'});
    RecordingHistory history(rig.Dir());
    const HistoryRecord r = Recording(rig.Dir(), "o", "Show", "Show.ts");
    QVERIFY(history.Started(r, nullptr));
    EndRecording(&history, r, "complete", "", 1);
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());
    dlg->show();
    auto* list = Child<QListWidget>(dlg, controls::kRecordedFiles);
    list->setCurrentRow(0);
    const QByteArray path_before = qgetenv("PATH");
    const std::string empty = rig.Dir() + "/no-programs";
    QCOMPARE(mkdir(empty.c_str(), 0755), 0);
    qputenv("PATH", QByteArray::fromStdString(empty));
    const FileOpener fake = SetFileOpener({});
    QTest::keyClick(list, Qt::Key_Return);
    SetFileOpener(fake);
    qputenv("PATH", path_before);
    QCOMPARE(Texts(), QStringList{"파일을 열 수 없습니다: " + QString::fromStdString(path) +
                                  "\n파일을 여는 프로그램(xdg-open)이 없습니다: xdg-utils를 설치해 주세요."});
    QVERIFY(m_opened.isEmpty());
}

QTEST_MAIN(WindowFilesTest)
#include "window_files_test.moc"
