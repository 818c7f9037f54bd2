// The schedule editor on its own: its checks, the type and URL fields, the
// time picker, and the question before it throws changes away.

#include "cp949.h"
#include "mms_schedule_add_dlg.h"
#include "schedule/schedule_check_cases.h"
#include "window_test_base.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimeEdit>

#include <cstring>
#include <memory>

using namespace window_test;

class WindowEditorTest : public WindowTestBase {
    Q_OBJECT
private slots:
    void editorChecks_data();
    void editorChecks();
    void editorDecidesAsTheSharedChecks();
    void enterClosesWithoutSaving();
    void typeSelection_data();
    void typeSelection();
    void urlField_data();
    void urlField();
    void editorDecidesAsTheSharedUrlChecks();
    void unformableTime_data();
    void unformableTime();
    void editorAsksBeforeDiscarding_data();
    void editorAsksBeforeDiscarding();
};

void WindowEditorTest::editorChecks_data()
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
    auto cp = [](const char* utf8) {
        std::string out;
        Utf8ToCp949(utf8, &out);
        return QByteArray::fromStdString(out);
    };
    QTest::newRow("all three wrong: title first") << "" << 0 << "" << title << QByteArray() << 0;
    QTest::newRow("no day") << "A" << 0 << "" << day << QByteArray() << 0;
    QTest::newRow("empty length") << "A" << 1 << "" << length << QByteArray() << 0;
    QTest::newRow("zero length") << "A" << 1 << "0" << length << QByteArray() << 0;
    QTest::newRow("length past 32 bits") << "A" << 1 << "2147483648" << length << QByteArray() << 0;
    QTest::newRow("largest length") << "A" << 1 << "2147483647" << "" << QByteArray("A") << 2147483647;
    QTest::newRow("007") << "A" << 1 << "007" << "" << QByteArray("A") << 7;
    QTest::newRow("spaces only") << "   " << 1 << "5" << "" << QByteArray("   ") << 5;
    QTest::newRow("20 letters keep 19") << "ABCDEFGHIJKLMNOPQRST" << 1 << "5" << ""
                                        << QByteArray("ABCDEFGHIJKLMNOPQRS") << 5;
    QTest::newRow("no half character") << "AB가나다라마바사아자" << 1 << "5" << "" << cp("AB가나다라마바사아") << 5;
    QTest::newRow("19 bytes exactly") << "A가나다라마바사아자" << 1 << "5" << "" << cp("A가나다라마바사아자") << 5;
    QTest::newRow("not in CP949, before the title check") << "\u00e9\U0001F600" << 0 << "" << bad << QByteArray() << 0;
}

void WindowEditorTest::editorChecks()
{
    QFETCH(QString, title);
    QFETCH(int, days);
    QFETCH(QString, minutes);
    QFETCH(QString, message);
    QFETCH(QByteArray, savedTitle);
    QFETCH(int, savedMinutes);
    CMmsScheduleAddDlg editor(nullptr);
    editor.show();
    Child<QLineEdit>(&editor, controls::kTitle)->setText(title);
    if (days != 0) {
        QTest::mouseClick(Child<QCheckBox>(&editor, controls::kDays[0]), Qt::LeftButton);
    }
    QTest::keyClicks(Child<QLineEdit>(&editor, controls::kMinutes), minutes);
    Click(&editor, controls::kSave);
    if (!message.isEmpty()) {
        QCOMPARE(Texts(), QStringList{message});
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
    QCOMPARE(saved->type, 0);
    QCOMPARE(saved->recording, 0);
}

void WindowEditorTest::editorDecidesAsTheSharedChecks()
{
    for (const auto& c : check_cases::Cases()) {
        if (!check_cases::EditorCanEnter(c)) {
            continue;
        }
        m_messages.clear();
        CMmsScheduleAddDlg editor(nullptr);
        editor.show();
        Child<QLineEdit>(&editor, controls::kTitle)->setText(QString::fromUtf8(c.title));
        Child<QCheckBox>(&editor, controls::kDays[0])->setChecked(c.monday);
        Child<QTimeEdit>(&editor, controls::kStartTime)->setTime(QTime(c.hour, c.minute));
        Child<QLineEdit>(&editor, controls::kMinutes)->setText(QString::number(c.minutes));
        Click(&editor, controls::kSave);
        if (c.editor != ScheduleRefusal::kNone) {
            QVERIFY2(Texts() == QStringList{QString::fromUtf8(RefusalKorean(c.editor))}, c.name);
            QVERIFY2(editor.GetSavedItem() == nullptr, c.name);
            continue;
        }
        QVERIFY2(Texts().isEmpty(), c.name);
        const ScheduleItem* saved = editor.GetSavedItem();
        QVERIFY2(saved != nullptr, c.name);
        std::string title;
        Utf8ToCp949(c.saved_title, &title);
        QVERIFY2(std::string(saved->title) == title, c.name);
        QVERIFY2(saved->hour == c.hour && saved->minute == c.minute, c.name);
        QVERIFY2(saved->duration_min == c.minutes, c.name);
    }
}

void WindowEditorTest::enterClosesWithoutSaving()
{
    for (const char* field : {controls::kTitle, controls::kMinutes, controls::kStartTime, controls::kDays[0]}) {
        CMmsScheduleAddDlg editor(nullptr);
        editor.show();
        Child<QLineEdit>(&editor, controls::kTitle)->setText("A");
        QTest::mouseClick(Child<QCheckBox>(&editor, controls::kDays[0]), Qt::LeftButton);
        Child<QLineEdit>(&editor, controls::kMinutes)->setText("5");
        QWidget* w = editor.findChild<QWidget*>(QString::fromLatin1(field));
        QVERIFY(w != nullptr);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
        QVERIFY2(!editor.isVisible(), field);
        QVERIFY2(editor.GetSavedItem() == nullptr, field);
        QCOMPARE(editor.result(), int(QDialog::Accepted));
    }
    QVERIFY(Texts().isEmpty());
    QCOMPARE(m_questions.size(), 4);  // a changed form: each Enter asked before it closed

    // Enter on "저장" presses it: that one saves.
    CMmsScheduleAddDlg editor(nullptr);
    editor.show();
    Child<QLineEdit>(&editor, controls::kTitle)->setText("A");
    QTest::mouseClick(Child<QCheckBox>(&editor, controls::kDays[0]), Qt::LeftButton);
    Child<QLineEdit>(&editor, controls::kMinutes)->setText("5");
    auto* save = Child<QPushButton>(&editor, controls::kSave);
    save->setFocus();
    QTest::keyClick(save, Qt::Key_Return);
    QVERIFY(!editor.isVisible());
    QVERIFY(editor.GetSavedItem() != nullptr);
    QCOMPARE(editor.GetSavedItem()->duration_min, 5);
}

void WindowEditorTest::typeSelection_data()
{
    QTest::addColumn<int>("storedType");
    QTest::addColumn<int>("choose");        // -1: leave the combo alone
    QTest::addColumn<QString>("typeText");  // typed over the field when not empty
    QTest::addColumn<int>("expectedShown");
    QTest::addColumn<int>("expectedSaved");  // -1: refused with the message, nothing saved
    QTest::newRow("type 2 kept") << 2 << -1 << "" << 2 << 2;
    QTest::newRow("type 7 shows none and is refused") << 7 << -1 << "" << -1 << -1;
    QTest::newRow("type -5 shows none and is refused") << -5 << -1 << "" << -1 << -1;
    QTest::newRow("type 7, user picks 1") << 7 << 1 << "" << -1 << 1;
    QTest::newRow("a type typed over the field is refused") << 1 << -1 << "Other" << 1 << -1;
    QTest::newRow("type 3 kept") << 3 << -1 << "" << 3 << 3;
    QTest::newRow("type 2, user picks 3") << 2 << 3 << "" << 2 << 3;
    QTest::newRow("type 3, user picks 0") << 3 << 0 << "" << 3 << 0;
}

void WindowEditorTest::typeSelection()
{
    QFETCH(int, storedType);
    QFETCH(int, choose);
    QFETCH(QString, typeText);
    QFETCH(int, expectedShown);
    QFETCH(int, expectedSaved);
    ScheduleItem item = Item("T", 6, 0, 60, {2});
    item.type = storedType;
    SetScheduleUrl("http://127.0.0.100/live", &item);
    CMmsScheduleAddDlg editor(item, nullptr);
    editor.show();
    auto* combo = Child<QComboBox>(&editor, controls::kType);
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->itemText(0), QStringLiteral("QXR라디오방송"));
    QCOMPARE(combo->itemText(1), QStringLiteral("Lumiva(기독)"));
    QCOMPARE(combo->itemText(2), QStringLiteral("Dayvessel(기독)"));
    QCOMPARE(combo->itemText(3), QStringLiteral("인터넷 라디오"));
    QCOMPARE(combo->currentIndex(), expectedShown);
    if (choose >= 0) {
        combo->setCurrentIndex(choose);
    }
    if (choose == 3 && storedType != 3) {
        Child<QLineEdit>(&editor, controls::kUrl)->setText(QStringLiteral("http://127.0.0.100/live"));
    }
    if (!typeText.isEmpty()) {
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), typeText);
    }
    Click(&editor, controls::kSave);
    if (expectedSaved < 0) {
        QCOMPARE(Texts(), QStringList{QStringLiteral("종류를 목록에서 고르세요")});
        QVERIFY(editor.GetSavedItem() == nullptr);
        QVERIFY(editor.isVisible());
        return;
    }
    QVERIFY(Texts().isEmpty());
    QVERIFY(editor.GetSavedItem() != nullptr);
    QCOMPARE(editor.GetSavedItem()->type, expectedSaved);
}

void WindowEditorTest::urlField_data()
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
    QTest::newRow("a new one without its URL") << -1 << 3 << "" << true << "" << "URL을 입력하세요" << 0
                                               << QByteArray() << false;
    QTest::newRow("internet radio kept as it is") << 3 << -1 << "" << true << "" << "" << 3 << stored << true;
    QTest::newRow("its URL changed") << 3 << -1 << "" << true << "http://127.0.0.100/b.aac" << "" << 3
                                     << QByteArray("http://127.0.0.100/b.aac") << false;
    QTest::newRow("a bad URL") << 3 << -1 << "" << true << "ftp://127.0.0.100/a" << "URL은 http:// 또는 https://로 시작해야 합니다"
                               << 3 << stored << true;
    QTest::newRow("internet radio to the radio") << 3 << 0 << "" << false << "" << "" << 0 << stored << true;
    QTest::newRow("the radio keeps its bytes") << 0 << -1 << "" << false << "" << "" << 0 << stored << true;
    QTest::newRow("typed over the combo") << 3 << -1 << "Other" << false << "" << "종류를 목록에서 고르세요" << 3 << stored
                                          << true;
}

// The URL field: there only for an internet radio (the dialog grows by its
// row), filled from the record, checked as the other fields are, and written
// into the record only when it changed.
void WindowEditorTest::urlField()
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
    memcpy(item.reserved, od, sizeof od);  // and other bytes after its NUL
    item.type = storedType;
    std::unique_ptr<CMmsScheduleAddDlg> editor = storedType < 0 ? std::make_unique<CMmsScheduleAddDlg>(nullptr)
                                                                : std::make_unique<CMmsScheduleAddDlg>(item, nullptr);
    editor->show();
    const QSize plain = CMmsScheduleAddDlg(nullptr).size();
    auto* field = Child<QLineEdit>(editor.get(), controls::kUrl);
    QCOMPARE(field->isVisibleTo(editor.get()), storedType == 3);
    QCOMPARE(field->text(), storedType == 3 ? QString::fromLatin1(od) : QString());
    auto* combo = Child<QComboBox>(editor.get(), controls::kType);
    if (choose >= 0) {
        combo->setCurrentIndex(choose);
    }
    if (!typeText.isEmpty()) {
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), typeText);
    }
    QCOMPARE(field->isVisibleTo(editor.get()), urlShown);
    QCOMPARE(editor->height() > plain.height(), urlShown);
    QCOMPARE(editor->width(), plain.width());
    if (storedType < 0) {
        Child<QLineEdit>(editor.get(), controls::kTitle)->setText("W");
        QTest::mouseClick(Child<QCheckBox>(editor.get(), controls::kDays[0]), Qt::LeftButton);
        QTest::keyClicks(Child<QLineEdit>(editor.get(), controls::kMinutes), "5");
    }
    if (!url.isEmpty()) {
        field->setText(url);
    }
    Click(editor.get(), controls::kSave);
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
    QCOMPARE(memcmp(saved->reserved, item.reserved, sizeof item.reserved) == 0, reservedKept);
}

void WindowEditorTest::editorDecidesAsTheSharedUrlChecks()
{
    for (const auto& c : check_cases::UrlCases()) {
        if (!c.typeable) {
            continue;
        }
        m_messages.clear();
        CMmsScheduleAddDlg editor(nullptr);
        editor.show();
        Child<QComboBox>(&editor, controls::kType)->setCurrentIndex(3);
        Child<QLineEdit>(&editor, controls::kTitle)->setText("W");
        Child<QCheckBox>(&editor, controls::kDays[0])->setChecked(true);
        Child<QLineEdit>(&editor, controls::kMinutes)->setText("5");
        Child<QLineEdit>(&editor, controls::kUrl)->setText(QString::fromStdString(c.url));
        Click(&editor, controls::kSave);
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

void WindowEditorTest::unformableTime_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QTime>("shown");
    QTest::newRow("23:59 as it is") << 23 << 59 << QTime(23, 59);
    QTest::newRow("hour 24") << 24 << 0 << QTime(0, 0);
    QTest::newRow("minute 60") << 5 << 60 << QTime(0, 0);
    QTest::newRow("negative") << -1 << -1 << QTime(0, 0);
}

// A time no clock shows (only a damaged file holds one) starts the picker
// at 00:00, and saving stores what the picker shows.
void WindowEditorTest::unformableTime()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QTime, shown);
    CMmsScheduleAddDlg editor(Item("T", hour, minute, 10, {3}), nullptr);
    editor.show();
    QCOMPARE(Child<QTimeEdit>(&editor, controls::kStartTime)->time(), shown);
    Click(&editor, controls::kSave);
    QVERIFY(editor.GetSavedItem() != nullptr);
    QCOMPARE(editor.GetSavedItem()->hour, shown.hour());
    QCOMPARE(editor.GetSavedItem()->minute, shown.minute());
}

void WindowEditorTest::editorAsksBeforeDiscarding_data()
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

void WindowEditorTest::editorAsksBeforeDiscarding()
{
    QFETCH(QString, how);
    QFETCH(bool, changed);
    QFETCH(bool, answer);
    QFETCH(bool, closes);
    m_answer = answer;
    CMmsScheduleAddDlg editor(Item("Kept", 6, 30, 20, {0, 2}), nullptr);
    editor.show();
    if (changed) {
        QTest::mouseClick(Child<QCheckBox>(&editor, controls::kDays[1]), Qt::LeftButton);
    }
    if (how == "close") {
        editor.close();
    } else {
        QTest::keyClick(Child<QLineEdit>(&editor, controls::kTitle), how == "esc" ? Qt::Key_Escape : Qt::Key_Return);
    }
    QCOMPARE(m_questions, changed ? QStringList{"바뀐 내용을 버릴까요?"} : QStringList{});
    QCOMPARE(editor.isVisible(), !closes);
    QVERIFY(editor.GetSavedItem() == nullptr);

    // "취소" throws the changes away without a question.
    if (!closes) {
        m_questions.clear();
        Click(&editor, controls::kCancel);
        QVERIFY(!editor.isVisible());
        QVERIFY(m_questions.isEmpty());
    }
}

QTEST_MAIN(WindowEditorTest)
#include "window_editor_test.moc"
