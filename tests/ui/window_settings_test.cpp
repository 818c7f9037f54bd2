// The "설정" dialog: opened from the window menu and the tray menu, a field
// for every key the settings reader knows, the reader's checks and words, and
// a file written back with the user's comments, blank lines and order.

#include "settings.h"
#include "settings_dlg.h"
#include "support/file_bytes.h"
#include "window_events.h"
#include "window_test_base.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <string>

using namespace window_test;
using test_support::ReadText;
using test_support::WriteBytes;

namespace {

// CRLF, comments after values, a blank line and a key set twice.
const std::string kUsersFile =
    "# my servers\r\n"
    "\r\n"
    "radio_server_address = 10.0.0.1   # office\r\n"
    "catch_up = yes\r\n"
    "# later, the one in use:\r\n"
    "radio_server_address=10.0.0.2\r\n";

void WriteConf(const Rig& rig, const std::string& text)
{
    QVERIFY(WriteBytes(rig.Dir() + "/" + kSettingsFileName, {text.begin(), text.end()}));
}

std::string ReadConf(const Rig& rig)
{
    return ReadText(rig.Dir() + "/" + kSettingsFileName);
}

// Opens the dialog through the tray menu; act runs on it while it is up.
void OpenFromTray(Rig& rig, CMmsSchedulerDlg* dlg, std::function<void(QWidget*)> act)
{
    rig.area.Send(TrayEvent::kRightButtonDown);
    auto* menu = dlg->findChild<QMenu*>(controls::kTrayMenu);
    QVERIFY(menu != nullptr);
    auto* item = menu->findChild<QAction*>(controls::kTraySettings);
    QVERIFY(item != nullptr);
    WhenModal(std::move(act));
    item->trigger();
}

void SetField(QWidget* dialog, const char* key, const QString& text)
{
    auto* field = Child<QLineEdit>(dialog, key);
    field->selectAll();
    QTest::keyClicks(field, text);
}

}  // namespace

class WindowSettingsTest : public WindowTestBase {
    Q_OBJECT
private slots:
    void everyKeyHasAFieldWithTheValueInUse();
    void aChangeRewritesOnlyItsLineByteForByte();
    void aRefusedValueGivesTheReadersWordsAndWritesNothing();
    void theWindowMenuOpensIt();
};

void WindowSettingsTest::everyKeyHasAFieldWithTheValueInUse()
{
    Rig rig;
    WriteConf(rig, kUsersFile + "late_start = maybe\r\n");
    CSettingsDlg dialog(rig.Dir(), nullptr);
    const Settings built_in;
    for (const SettingKey& key : SettingKeys()) {
        const QString shown = Child<QLineEdit>(&dialog, key.key)->text();
        if (std::string(key.key) == "radio_server_address") {
            QCOMPARE(shown, QStringLiteral("10.0.0.2"));  // the last line, as the reader takes it
        } else {
            QCOMPARE(shown, QString::fromStdString(key.text(built_in)));  // a refused value is the built-in one
        }
    }
    QCOMPARE(dialog.findChildren<QLineEdit*>().size(), static_cast<qsizetype>(SettingKeys().size()));
}

void WindowSettingsTest::aChangeRewritesOnlyItsLineByteForByte()
{
    Rig rig;
    WriteConf(rig, kUsersFile);
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    QTRY_VERIFY(rig.area.shown);
    bool saved = false;
    OpenFromTray(rig, dlg, [&saved](QWidget* w) {
        SetField(w, "radio_server_address", QStringLiteral("radio.example"));
        SetField(w, "late_start", QStringLiteral("no"));
        Click(w, controls::kSettingsSave);
        saved = !w->isVisible();
    });
    QTRY_VERIFY(saved);
    QVERIFY(Texts().isEmpty());
    QCOMPARE(ReadConf(rig), std::string("# my servers\r\n"
                                        "\r\n"
                                        "radio_server_address = 10.0.0.1   # office\r\n"
                                        "catch_up = yes\r\n"
                                        "# later, the one in use:\r\n"
                                        "radio_server_address=radio.example\r\n"
                                        "late_start = no\r\n"));

    // Saved with nothing changed: the file is not touched.
    const std::string before = ReadConf(rig);
    CSettingsDlg again(rig.Dir(), nullptr);
    again.show();
    Click(&again, controls::kSettingsSave);
    QVERIFY(!again.isVisible());
    QCOMPARE(ReadConf(rig), before);
}

void WindowSettingsTest::aRefusedValueGivesTheReadersWordsAndWritesNothing()
{
    Rig rig;
    WriteConf(rig, kUsersFile);
    CSettingsDlg dialog(rig.Dir(), nullptr);
    dialog.show();
    SetField(&dialog, "catch_up", QStringLiteral("no"));
    SetField(&dialog, "radio_server_address", QStringLiteral("300.1.1.1"));
    Click(&dialog, controls::kSettingsSave);
    QCOMPARE(Texts(), QStringList{"radio_server_address: not a dotted IPv4 address or a host name"});
    QVERIFY(dialog.isVisible());
    QCOMPARE(ReadConf(rig), kUsersFile);
    Click(&dialog, controls::kSettingsCancel);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(ReadConf(rig), kUsersFile);
}

void WindowSettingsTest::theWindowMenuOpensIt()
{
    Rig rig;
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    bool opened = false;
    WhenModal([&opened](QWidget* w) {
        opened = qobject_cast<CSettingsDlg*>(w) != nullptr;
        SetField(w, "catch_up", QStringLiteral("no"));
        Click(w, controls::kSettingsSave);
    });
    // The window menu is a popup of its own: choose its item once it is up.
    QTimer::singleShot(5, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu != nullptr) {
            menu->setActiveAction(menu->findChild<QAction*>(controls::kSettingsItem));
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(dlg, &event);
    QTRY_VERIFY(opened);
    QCOMPARE(ReadConf(rig), std::string("catch_up = no\n"));
}

QTEST_MAIN(WindowSettingsTest)
#include "window_settings_test.moc"
