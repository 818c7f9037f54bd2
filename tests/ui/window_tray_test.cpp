// The notification area and the window menu: minimising to the tray and back,
// the tray menu, the autostart item, and the events and commands they come from.

#include "about_dlg.h"
#include "window_events.h"
#include "window_test_base.h"

#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTreeWidget>

#include <memory>

using namespace window_test;

class WindowTrayTest : public WindowTestBase {
    Q_OBJECT
private slots:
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
};

void WindowTrayTest::minimiseGoesToTrayAndBack()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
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
    dlg->setWindowState(Qt::WindowNoState);
    QVERIFY(!rig.area.shown);
    QVERIFY(dlg->isVisible());
}

void WindowTrayTest::trayMenu()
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
    QMenu* menu = dlg->findChild<QMenu*>(controls::kTrayMenu);
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().size(), 5);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("열기"));
    QCOMPARE(menu->actions()[1]->text(), QStringLiteral("로그인할 때 시작"));
    QVERIFY(menu->actions()[1]->isCheckable());
    QCOMPARE(menu->actions()[2]->text(), QStringLiteral("설정..."));
    QCOMPARE(menu->actions()[3]->text(), QStringLiteral("휴대폰으로 듣기"));
    QCOMPARE(menu->actions()[4]->text(), QStringLiteral("종료"));
    QCOMPARE(menu->defaultAction(), menu->actions()[0]);
    menu->close();
    QTRY_VERIFY(dlg->findChild<QMenu*>(controls::kTrayMenu) == nullptr);
    QVERIFY(!dlg->isVisible());
    QVERIFY(rig.area.shown);

    // "열기" restores.
    rig.area.Send(TrayEvent::kRightButtonDown);
    dlg->findChild<QMenu*>(controls::kTrayMenu)->actions()[0]->trigger();
    QVERIFY(dlg->isVisible());
    QVERIFY(!rig.area.shown);
    QTRY_VERIFY(dlg->findChild<QMenu*>(controls::kTrayMenu) == nullptr);

    // "종료" removes the icon and ends the window, also while recording,
    // once the user has said yes.
    rig.StartRecordings(6, 0);
    dlg->showMinimized();
    QTRY_VERIFY(!dlg->isVisible());
    rig.area.Send(TrayEvent::kRightButtonDown);
    dlg->findChild<QMenu*>(controls::kTrayMenu)->actions()[4]->trigger();
    QCOMPARE(m_questions, QStringList{"녹화 중인 방송이 있습니다. 끝낼까요?"});
    QCOMPARE(finished.count(), 1);
    QVERIFY(!rig.area.shown);
}

void WindowTrayTest::trayAutostart_data()
{
    QTest::addColumn<bool>("wired");      // the window was given the autostart entry's switch
    QTest::addColumn<bool>("installed");  // the entry is there when the menu opens
    QTest::addColumn<QString>("refusal"); // what set gives back
    QTest::newRow("off: turned on") << true << false << QString();
    QTest::newRow("on: turned off") << true << true << QString();
    QTest::newRow("refused") << true << false << QStringLiteral("cannot write /x: Read-only file system");
    QTest::newRow("no switch") << false << false << QString();
}

void WindowTrayTest::trayAutostart()
{
    QFETCH(bool, wired);
    QFETCH(bool, installed);
    QFETCH(QString, refusal);
    QList<bool> sets;  // before the rig: the window's switch refers to it
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    if (wired) {
        dlg->SetAutostart(AutostartSwitch{[&installed] { return installed; },
                                          [&](bool on) {
                                              sets << on;
                                              installed = refusal.isEmpty() ? on : installed;
                                              return refusal;
                                          }});
    }
    const bool before = installed;
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    QTRY_VERIFY(rig.area.shown);
    rig.area.Send(TrayEvent::kRightButtonDown);
    QAction* item = dlg->findChild<QMenu*>(controls::kTrayMenu)->findChild<QAction*>(controls::kTrayAutostart);
    QVERIFY(item != nullptr);
    QCOMPARE(item->isEnabled(), wired);
    QCOMPARE(item->isChecked(), before);
    item->trigger();
    QCOMPARE(sets, wired ? QList<bool>{!before} : QList<bool>{});
    QCOMPARE(installed, refusal.isEmpty() && wired ? !before : before);
    QCOMPARE(Texts(), refusal.isEmpty() ? QStringList{}
                                        : QStringList{QStringLiteral("로그인할 때 시작하는 설정을 바꾸지 못했습니다: ") + refusal});
    QVERIFY(!dlg->isVisible());  // the window stays in the tray
    dlg->findChild<QMenu*>(controls::kTrayMenu)->close();
    QTRY_VERIFY(dlg->findChild<QMenu*>(controls::kTrayMenu) == nullptr);

    // The next menu shows the entry as it is now.
    rig.area.Send(TrayEvent::kRightButtonDown);
    item = dlg->findChild<QMenu*>(controls::kTrayMenu)->findChild<QAction*>(controls::kTrayAutostart);
    QCOMPARE(item->isChecked(), installed);
    dlg->findChild<QMenu*>(controls::kTrayMenu)->close();
}

void WindowTrayTest::noNotificationAreaOnlyMinimises()
{
    Rig rig;
    rig.area.available = false;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    QVERIFY(dlg->isVisible());
    QVERIFY(dlg->isMinimized());
    QCOMPARE(rig.area.adds, 0);
}

void WindowTrayTest::sysCommands_data()
{
    QTest::addColumn<WindowCommand>("command");
    QTest::addColumn<bool>("toTray");
    QTest::addColumn<bool>("about");
    QTest::newRow("minimise") << WindowCommand::kMinimize << true << false;
    QTest::newRow("restore") << WindowCommand::kRestore << false << false;
    QTest::newRow("about") << WindowCommand::kAbout << false << true;
}

void WindowTrayTest::sysCommands()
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
            if (auto* box = qobject_cast<CAboutDlg*>(w)) {
                aboutShown = box->windowTitle() == QStringLiteral("Vaultcaster 정보");
                Click(box, controls::kAboutOk);
            }
        },
        about ? 400 : 5);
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
        QTest::keyClick(Child<QTreeWidget>(dlg, controls::kScheduleList), Qt::Key_F1);
        QVERIFY(aboutShown);
        QVERIFY(dlg->isVisible());
    }
}

void WindowTrayTest::trayEvents_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<int>("event");  // -1: ignored
    QTest::newRow("click") << QSystemTrayIcon::Trigger << int(TrayEvent::kLeftButtonUp);
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << int(TrayEvent::kDoubleClick);
    QTest::newRow("right button") << QSystemTrayIcon::Context << int(TrayEvent::kRightButtonDown);
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << -1;
    QTest::newRow("unknown") << QSystemTrayIcon::Unknown << -1;
}

void WindowTrayTest::trayEvents()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(int, event);
    const std::optional<TrayEvent> got = TrayEventFor(reason);
    QCOMPARE(got ? int(*got) : -1, event);
}

void WindowTrayTest::windowCommands_data()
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
    QTest::newRow("minimised from maximised")
        << change << 0 << none << int(Qt::WindowMinimized | Qt::WindowMaximized) << int(WindowCommand::kMinimize);
    QTest::newRow("normal again") << change << 0 << none << int(Qt::WindowNoState) << int(WindowCommand::kRestore);
    QTest::newRow("maximised") << change << 0 << none << int(Qt::WindowMaximized) << int(WindowCommand::kRestore);
    QTest::newRow("F1") << press << int(Qt::Key_F1) << none << 0 << int(WindowCommand::kAbout);
    QTest::newRow("F1 while minimised") << press << int(Qt::Key_F1) << none << int(Qt::WindowMinimized)
                                        << int(WindowCommand::kAbout);
    QTest::newRow("Shift+F1") << press << int(Qt::Key_F1) << int(Qt::ShiftModifier) << 0 << -1;
    QTest::newRow("F2") << press << int(Qt::Key_F2) << none << 0 << -1;
    QTest::newRow("F1 released") << int(QEvent::KeyRelease) << int(Qt::Key_F1) << none << 0 << -1;
    QTest::newRow("shown") << int(QEvent::Show) << 0 << none << int(Qt::WindowMinimized) << -1;
}

void WindowTrayTest::windowCommands()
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
        event = std::make_unique<QEvent>(event_type);
    }
    const std::optional<WindowCommand> got = WindowCommandFor(*event, Qt::WindowStates(state));
    QCOMPARE(got ? int(*got) : -1, command);
}

QTEST_MAIN(WindowTrayTest)
#include "window_tray_test.moc"
