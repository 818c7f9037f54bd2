// Where the window of a folder listens: one socket per folder, whatever bytes
// the folder's name holds and however long its path is.

#include "window_listener.h"
#include "window_socket_name.h"

#include "support/temp_dir.h"

#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

namespace {

// 0xB3 is a continuation byte in UTF-8 and cannot begin a character, so the name already fails to
// decode at its first byte. It holds no NUL, so the c_str() calls below carry all four bytes.
const std::string kCp949Name = "\xB3\xEC\xC0\xBD";  // 녹음: not UTF-8

bool IsSocket(const std::string& path)
{
    // lstat does not follow links, so a link that leads to a socket does not pass for one.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// pathOfAFolder and the test after it check WindowSocketPath as a plain function of its two
// arguments and need none of the folders to exist. oneWindowInAFolderNotNamedInUtf8 then makes
// such a folder on disk and lets two CWindowListener objects meet through the path.
class WindowSocketTest : public QObject {
    Q_OBJECT
private slots:
    void pathOfAFolder_data();
    void pathOfAFolder();
    void theSameFolderGivesTheSamePathAndAnotherAnother();
    void oneWindowInAFolderNotNamedInUtf8_data();
    void oneWindowInAFolderNotNamedInUtf8();
};

void WindowSocketTest::pathOfAFolder_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("runtime");  // "-": none
    QTest::addColumn<bool>("in_folder");      // MmsScheduler.window in the folder itself
    QTest::addColumn<QByteArray>("base");     // else the folder that holds the socket

    // A Unix socket path has 108 bytes with its NUL on Linux, so 107 can be used.
    // "/MmsScheduler.window" takes 20 of them, which leaves 87 for the folder. The row below swaps
    // the first 'a' for a slash and ends at exactly 107; the next one adds the slash and ends at
    // 108.
    const QByteArray longest(107 - int(strlen("/MmsScheduler.window")), 'a');
    QTest::newRow("a plain folder") << QByteArray("/home/u/MmsScheduler") << QByteArray("/run/user/1") << true
                                    << QByteArray();
    QTest::newRow("Korean in UTF-8") << QByteArray("/home/u/녹음") << QByteArray("/run/user/1") << true << QByteArray();
    QTest::newRow("the longest path a socket takes") << "/" + longest.mid(1) << QByteArray("/run/user/1") << true
                                                     << QByteArray();
    QTest::newRow("one byte longer") << "/" + longest << QByteArray("/run/user/1") << false
                                     << QByteArray("/run/user/1");
    QTest::newRow("CP949") << QByteArray("/home/u/") + kCp949Name.c_str() << QByteArray("/run/user/1") << false
                           << QByteArray("/run/user/1");
    QTest::newRow("CP949, no runtime folder") << QByteArray("/home/u/") + kCp949Name.c_str() << QByteArray("-")
                                              << false << QByteArray("/tmp");
    QTest::newRow("CP949, a relative runtime folder") << QByteArray("/home/u/") + kCp949Name.c_str()
                                                      << QByteArray("run") << false << QByteArray("/tmp");
    QTest::newRow("CP949, a runtime folder in CP949") << QByteArray("/home/u/") + kCp949Name.c_str()
                                                      << QByteArray("/run/") + kCp949Name.c_str() << false
                                                      << QByteArray("/tmp");
    // The runtime folder has 101 bytes here. With "/MmsScheduler-" (14), the hash (16) and
    // ".window" (7) the path would have 138, past 107.
    QTest::newRow("CP949, a runtime folder too long") << QByteArray("/home/u/") + kCp949Name.c_str()
                                                      << "/" + QByteArray(100, 'r') << false << QByteArray("/tmp");
    QTest::newRow("a relative folder") << QByteArray("work") << QByteArray("/run/user/1") << false
                                       << QByteArray("/run/user/1");
}

void WindowSocketTest::pathOfAFolder()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, runtime);
    QFETCH(bool, in_folder);
    QFETCH(QByteArray, base);
    const std::string path = WindowSocketPath(folder.toStdString(), runtime == "-" ? nullptr : runtime.constData());
    // Decoding puts U+FFFD in place of bytes that are not UTF-8, so a path with such bytes would
    // not come back equal.
    QVERIFY2(QString::fromUtf8(path.c_str()).toUtf8().toStdString() == path, path.c_str());  // UTF-8
    QVERIFY(path.size() <= 107);
    if (in_folder) {
        QCOMPARE(path, folder.toStdString() + "/MmsScheduler.window");
        return;
    }
    const std::string prefix = base.toStdString() + "/MmsScheduler-";
    QCOMPARE(path.substr(0, prefix.size()), prefix);
    // With /run/user/1 the prefix has 25 bytes and the whole path 48, which leaves 48 - 25 - 7 =
    // 16 for the hash.
    const std::string hash = path.substr(prefix.size(), path.size() - prefix.size() - strlen(".window"));
    QCOMPARE(hash.size(), size_t(16));
    QVERIFY(hash.find_first_not_of("0123456789abcdef") == std::string::npos);
    QCOMPARE(path.substr(path.size() - strlen(".window")), std::string(".window"));
}

void WindowSocketTest::theSameFolderGivesTheSamePathAndAnotherAnother()
{
    const std::string a = "/home/u/" + kCp949Name;
    QCOMPARE(WindowSocketPath(a, "/run/user/1"), WindowSocketPath(a, "/run/user/1"));
    QVERIFY(WindowSocketPath(a, "/run/user/1") != WindowSocketPath(a + "x", "/run/user/1"));
    // Both folders end in the same name, so the hash has to cover the whole path and not just its
    // last part.
    QVERIFY(WindowSocketPath(a, "/run/user/1") != WindowSocketPath("/home/v/" + kCp949Name, "/run/user/1"));
}

void WindowSocketTest::oneWindowInAFolderNotNamedInUtf8_data()
{
    QTest::addColumn<QByteArray>("second");  // how the second start names the folder, after the temporary folder
    QTest::newRow("the same spelling") << QByteArray("/") + kCp949Name.c_str();
    // "/./" after the name leads to the same directory, so the second start must reach the first
    // one's socket although the strings differ.
    QTest::newRow("another spelling") << QByteArray("/") + kCp949Name.c_str() + "/./";
}

void WindowSocketTest::oneWindowInAFolderNotNamedInUtf8()
{
    QFETCH(QByteArray, second);
    test_support::TempDir dir;
    test_support::TempDir runtime;
    const std::string folder = dir.Path() + "/" + kCp949Name;
    QCOMPARE(mkdir(folder.c_str(), 0755), 0);
    // The listeners are given just a folder. The socket is looked for under this runtime folder
    // below, so the variable has to be set before the first AskOrListen.
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Path()));

    CWindowListener first(folder);
    QSignalSpy shows(&first, &CWindowListener::ShowRequested);
    QCOMPARE(first.AskOrListen(), CWindowListener::Start::kListening);
    QVERIFY(IsSocket(WindowSocketPath(folder, runtime.Path().c_str())));

    CWindowListener again(dir.Path() + second.toStdString());
    QCOMPARE(again.AskOrListen(), CWindowListener::Start::kOtherShown);
    // Nothing waits between the two checks: the request must have reached the first listener by
    // the time the second AskOrListen returns.
    QCOMPARE(shows.count(), 1);
    qunsetenv("XDG_RUNTIME_DIR");
}

QTEST_GUILESS_MAIN(WindowSocketTest)
#include "window_socket_test.moc"
