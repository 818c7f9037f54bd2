#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QRect>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QWidget;

// The program's name, as the application tells the desktop.
inline constexpr const char* kAppName = "MmsScheduler";
// The main window's title, which every message box and question carries too.
QString WindowTitle();

// Every warning the window and the editor show goes through here, so tests can
// take the text instead of a modal box. The default shows a modal warning box
// with one OK button.
using MessageHook = std::function<void(QWidget* parent, const QString& caption, const QString& text)>;
void ShowWarning(QWidget* parent, const QString& text);
// Installs a hook (empty: the real box again); gives the one it replaced.
MessageHook SetMessageHook(MessageHook hook);

// Yes-or-no questions go the same way: the default is a modal question box
// whose default button is "아니요". True when the answer is yes.
using QuestionHook = std::function<bool(QWidget* parent, const QString& caption, const QString& text)>;
bool AskQuestion(QWidget* parent, const QString& text);
QuestionHook SetQuestionHook(QuestionHook hook);

// Converts dialog-template units to pixels with the metrics of a dialog's
// font: x by a quarter of the average character width, y by an eighth of
// the character height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    QRect Rect(int x, int y, int w, int h) const;
    int X(int units) const;
    int Y(int units) const;

private:
    int m_base_x;
    int m_base_y;
};

// The dialogs' fonts: a Korean sans face at 9 points.
QFont DialogFont();

// The title bar of the editor and the about box: caption, window menu and
// close box.
inline constexpr Qt::WindowFlags kModalDialogFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Gives a dialog the frame of its template: object name, caption, window
// flags, the dialogs' font and a fixed size in dialog units. Gives the units
// of that font, for placing the controls.
DialogUnits SetUpDialog(QDialog* dialog, const char* name, const QString& caption, Qt::WindowFlags flags, int width,
                        int height);

// A push button of a dialog template: text, object name, place in dialog units.
QPushButton* AddPushButton(QWidget* dialog, const DialogUnits& du, const QString& text, const char* name, int x, int y,
                           int w, int h);

// A text label of a dialog template, at its place in dialog units.
QLabel* AddLabel(QWidget* dialog, const DialogUnits& du, const QString& text, int x, int y, int w, int h);

// Enter as the dialogs take it: on a push button it presses that button,
// elsewhere it runs the dialog's OK action. True when the key was taken.
bool HandleEnterKey(QDialog* dialog, QKeyEvent* event);

// The program's icon (id 128), drawn at 16, 32 and 48 pixels.
QIcon AppIcon();
