// "휴대폰으로 듣기": the tray menu's item opens a dialog with the feed's
// address, its QR code and a button that copies it, or says how to turn the
// feed on.

#include "feed_key.h"
#include "phone_dlg.h"
#include "qr_code.h"
#include "settings.h"
#include "support/file_bytes.h"
#include "window_events.h"
#include "window_test_base.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include <string>

using namespace window_test;
using test_support::ReadText;
using test_support::WriteBytes;

namespace {

void WriteFile(const std::string& path, const std::string& text)
{
    QVERIFY(WriteBytes(path, {text.begin(), text.end()}));
}

}  // namespace

class WindowPhoneTest : public WindowTestBase {
    Q_OBJECT
private slots:
    void theTrayItemShowsTheAddressItsCodeAndCopiesIt();
    void withoutAnAddressItSaysWhy_data();
    void withoutAnAddressItSaysWhy();
    void theCodeIsDrawnModuleByModule();
};

void WindowPhoneTest::theTrayItemShowsTheAddressItsCodeAndCopiesIt()
{
    Rig rig;
    WriteFile(rig.Dir() + "/" + kSettingsFileName, "feed_address = 127.0.0.1:8080\n");
    CMmsSchedulerDlg* dlg = rig.Open();
    dlg->FollowHistory(rig.Dir());  // the folder the window's dialogs use
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->showMinimized();
    QTRY_VERIFY(rig.area.shown);
    rig.area.Send(TrayEvent::kRightButtonDown);
    auto* item = dlg->findChild<QMenu*>(controls::kTrayMenu)->findChild<QAction*>(controls::kTrayPhone);
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), QStringLiteral("휴대폰으로 듣기"));
    QGuiApplication::clipboard()->clear();
    QString shown;
    bool code = false;
    bool closed = false;
    WhenModal([&](QWidget* w) {
        shown = Child<QLineEdit>(w, controls::kPhoneAddress)->text();
        code = !Child<QLabel>(w, controls::kPhoneCode)->pixmap().isNull();
        QVERIFY(w->findChild<QLabel*>(controls::kPhoneOff) == nullptr);
        Click(w, controls::kPhoneCopy);
        Click(w, controls::kPhoneClose);
        closed = !w->isVisible();
    });
    item->trigger();
    QTRY_VERIFY(closed);
    const std::string key = ReadText(rig.Dir() + "/" + kFeedKeyFileName).substr(0, kFeedKeyLength);
    QVERIFY(IsFeedKey(key, key));
    const QString address = QString::fromStdString("http://127.0.0.1:8080/" + key + "/feed.xml");
    QCOMPARE(shown, address);
    QVERIFY(code);
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
    QVERIFY(Texts().isEmpty());
}

void WindowPhoneTest::withoutAnAddressItSaysWhy_data()
{
    QTest::addColumn<QString>("conf");     // MmsScheduler.conf, none when empty
    QTest::addColumn<QString>("key");      // the key file's text, none when empty
    QTest::addColumn<QString>("said");     // a part of the text shown
    QTest::newRow("no settings") << QString() << QString() << QStringLiteral("feed_address");
    QTest::newRow("feed_address empty") << QStringLiteral("feed_address =\n") << QString() << QStringLiteral("127.0.0.1:8080");
    QTest::newRow("a key file that is no key") << QStringLiteral("feed_address = 127.0.0.1:8080\n")
                                                << QStringLiteral("not a key\n") << QStringLiteral("is not a feed key");
}

void WindowPhoneTest::withoutAnAddressItSaysWhy()
{
    QFETCH(QString, conf);
    QFETCH(QString, key);
    QFETCH(QString, said);
    Rig rig;
    if (!conf.isEmpty()) {
        WriteFile(rig.Dir() + "/" + kSettingsFileName, conf.toStdString());
    }
    const std::string key_path = rig.Dir() + "/" + kFeedKeyFileName;
    if (!key.isEmpty()) {
        WriteFile(key_path, key.toStdString());
    }
    CPhoneDlg dialog(rig.Dir(), nullptr);
    dialog.show();
    QVERIFY(Child<QLabel>(&dialog, controls::kPhoneOff)->text().contains(said));
    QVERIFY(dialog.findChild<QLineEdit*>(controls::kPhoneAddress) == nullptr);
    QVERIFY(dialog.findChild<QLabel*>(controls::kPhoneCode) == nullptr);
    QVERIFY(dialog.findChild<QPushButton*>(controls::kPhoneCopy) == nullptr);
    QCOMPARE(QString::fromStdString(ReadText(key_path)), key);  // none made, a bad one kept
    Click(&dialog, controls::kPhoneClose);
    QVERIFY(!dialog.isVisible());
}

void WindowPhoneTest::theCodeIsDrawnModuleByModule()
{
    const QrCode code = MakeQrCode("http://127.0.0.1:8080/0123456789abcdef0123456789abcdef/feed.xml");
    QVERIFY(code.size > 0);
    constexpr int kScale = 3;
    constexpr int kQuiet = 4;
    const QImage image = QrImage(code, kScale);
    QCOMPARE(image.width(), (code.size + 2 * kQuiet) * kScale);
    QCOMPARE(image.height(), image.width());
    for (int my = -kQuiet; my < code.size + kQuiet; ++my) {
        for (int mx = -kQuiet; mx < code.size + kQuiet; ++mx) {
            const bool dark = mx >= 0 && my >= 0 && mx < code.size && my < code.size && code.Dark(mx, my);
            const QRgb want = dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            // Each module's first and last pixel.
            for (int d : {0, kScale - 1}) {
                const int x = (mx + kQuiet) * kScale + d;
                const int y = (my + kQuiet) * kScale + d;
                QCOMPARE(image.pixel(x, y), want);
            }
        }
    }
    QVERIFY(QrImage(QrCode{}, kScale).isNull());
}

QTEST_MAIN(WindowPhoneTest)
#include "window_phone_test.moc"
