#pragma once

#include "window_module.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QRect>
#include <QString>

#include <functional>

class QWidget;

// Caption of every message box: the program's name.
inline constexpr const char* kAppName = "MmsScheduler";

// Every warning the window and the editor show goes through here, so tests can
// take the text instead of a modal box. The default shows a modal warning box
// with one OK button.
using MessageHook = std::function<void(QWidget* parent, const QString& caption, const QString& text)>;
void ShowWarning(QWidget* parent, const QString& text);
// Installs a hook (empty: the real box again); gives the one it replaced.
MessageHook SetMessageHook(MessageHook hook);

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

// Enter as the dialogs take it: on a push button it presses that button,
// elsewhere it runs the dialog's OK action. True when the key was taken.
bool HandleEnterKey(QDialog* dialog, QKeyEvent* event);

// The program's icon (id 128), drawn at 16, 32 and 48 pixels.
QIcon AppIcon();

// The store's operations behind the names the window uses.
class CStoreHandle {
public:
    explicit CStoreHandle(const MmsStoreOps& ops) : m_ops(ops) {}
    int Count() const { return m_ops.count(m_ops.ctx); }
    ScheduleItem At(int index) const
    {
        ScheduleItem item{};
        m_ops.at(m_ops.ctx, index, &item);
        return item;
    }
    int Append(const ScheduleItem* item) { return m_ops.append(m_ops.ctx, item); }
    int Replace(int index, const ScheduleItem* item) { return m_ops.replace(m_ops.ctx, index, item); }
    int Remove(int index) { return m_ops.remove(m_ops.ctx, index); }
    int Save() { return m_ops.save(m_ops.ctx); }

private:
    MmsStoreOps m_ops;
};
