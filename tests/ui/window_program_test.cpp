// The window as a user starts it: the real program on Qt's offscreen
// platform, beside a headless scheduler of the same folder and beside another
// window. The window's status line reaches the test through
// MMS_WINDOW_STATUS (src/ui/window_check_hook.h).

#include "support/file_bytes.h"
#include "support/schedule_file.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace {

const QString kEditingOnly = QStringLiteral("다른 MmsScheduler가 이 폴더의 녹음을 하고 있습니다. 이 창은 스케쥴만 고칩니다.");
constexpr int kStartMs = 10000;

// The program on dir with args; the status line goes to status when it is
// given. env: more NAME=value for it.
void Start(QProcess* p, const std::string& dir, const QStringList& args, const QString& status = QString(),
           const QStringList& more_env = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (!status.isEmpty()) {
        env.insert("MMS_WINDOW_STATUS", status);
    }
    for (const QString& pair : more_env) {
        env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    }
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(MMS_PROGRAM), QStringList{"--dir", QString::fromStdString(dir)} + args);
}

QString ReadStatus(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(none)");
}

// Ends p with SIGTERM and gives its exit status (-1: it did not end).
int Stop(QProcess* p)
{
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    if (!p->waitForFinished(kStartMs) || p->exitStatus() != QProcess::NormalExit) {
        p->kill();
        p->waitForFinished(kStartMs);
        return -1;
    }
    return p->exitCode();
}

}  // namespace

class WindowProgramTest : public QObject {
    Q_OBJECT
private slots:
    void besideAHeadlessScheduler();
    void secondWindowEndsWithZero();
    void saysWhenNoFontHasHangul_data();
    void saysWhenNoFontHasHangul();
};

void WindowProgramTest::besideAHeadlessScheduler()
{
    test_support::TempDir dir;
    test_support::WriteBytes(dir.Path() + "/MmsScheduler.cfg", test_support::ScheduleFileBytes({}));
    const QString status = QString::fromStdString(dir.Path() + "/status");
    QProcess headless;
    Start(&headless, dir.Path(), {"--headless"});
    QVERIFY(headless.waitForReadyRead(kStartMs));  // its start line: it holds the folder

    QProcess window;
    Start(&window, dir.Path(), {}, status);
    QTRY_COMPARE_WITH_TIMEOUT(ReadStatus(status), kEditingOnly, kStartMs);
    QTest::qWait(1500);  // it keeps trying the folder, and keeps waiting
    QCOMPARE(window.state(), QProcess::Running);
    QCOMPARE(ReadStatus(status), kEditingOnly);

    QCOMPARE(Stop(&headless), 0);
    QElapsedTimer since;
    since.start();
    QTRY_COMPARE_WITH_TIMEOUT(ReadStatus(status), QString(), kStartMs);
    qInfo("the window took over %lld ms after the headless scheduler ended", static_cast<long long>(since.elapsed()));

    // Now this window's scheduler holds the folder: a headless one is refused.
    QProcess refused;
    Start(&refused, dir.Path(), {"--headless"});
    QVERIFY(refused.waitForFinished(kStartMs));
    QCOMPARE(refused.exitCode(), 1);
    QCOMPARE(Stop(&window), 0);
}

void WindowProgramTest::secondWindowEndsWithZero()
{
    test_support::TempDir dir;
    test_support::WriteBytes(dir.Path() + "/MmsScheduler.cfg", test_support::ScheduleFileBytes({}));
    const QString status = QString::fromStdString(dir.Path() + "/status");
    const std::string socket = dir.Path() + "/MmsScheduler.window";
    QProcess first;
    Start(&first, dir.Path(), {}, status);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(socket)), kStartMs);

    QProcess second;
    Start(&second, dir.Path(), {}, status);
    QVERIFY(second.waitForFinished(kStartMs));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!QFile::exists(status));  // it opened no window: no status line was ever written
    QCOMPARE(first.state(), QProcess::Running);

    QCOMPARE(Stop(&first), 0);
    QVERIFY(!QFile::exists(QString::fromStdString(socket)));  // the window takes its socket with it
}

void WindowProgramTest::saysWhenNoFontHasHangul_data()
{
    QTest::addColumn<bool>("fonts");  // the machine's fonts, or a font configuration with none
    QTest::newRow("no fonts") << false;
    QTest::newRow("the machine's fonts") << true;
}

void WindowProgramTest::saysWhenNoFontHasHangul()
{
    QFETCH(bool, fonts);
    test_support::TempDir dir;
    test_support::WriteBytes(dir.Path() + "/MmsScheduler.cfg", test_support::ScheduleFileBytes({}));
    const QString status = QString::fromStdString(dir.Path() + "/status");
    const QString rows = QString::fromStdString(dir.Path() + "/rows");
    QStringList env{"MMS_WINDOW_ROWS=" + rows};
    if (!fonts) {
        const std::string conf = dir.Path() + "/fonts.conf";
        const std::string text = "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" + dir.Path() +
                                 "/font-cache</cachedir></fontconfig>\n";
        QVERIFY(test_support::WriteBytes(conf, std::vector<uint8_t>(text.begin(), text.end())));
        env << "FONTCONFIG_FILE=" + QString::fromStdString(conf);
    }
    QProcess window;
    Start(&window, dir.Path(), {}, status, env);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(rows), kStartMs);  // the list is on screen
    const QString notice = QStringLiteral("No font with Hangul is installed: install fonts-nanum or fonts-noto-cjk.");
    QCOMPARE(ReadStatus(status), fonts ? QStringLiteral("(none)") : notice);
    QCOMPARE(Stop(&window), 0);
}

QTEST_GUILESS_MAIN(WindowProgramTest)
#include "window_program_test.moc"
