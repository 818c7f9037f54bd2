#include "window_events.h"

#include <QKeyEvent>

std::optional<TrayEvent> TrayEventFor(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return TrayEvent::kLeftButtonUp;
    case QSystemTrayIcon::DoubleClick:
        return TrayEvent::kDoubleClick;
    case QSystemTrayIcon::Context:
        return TrayEvent::kRightButtonDown;
    default:
        return std::nullopt;
    }
}

std::optional<WindowCommand> WindowCommandFor(const QEvent& event, Qt::WindowStates state)
{
    if (event.type() == QEvent::WindowStateChange) {
        return state.testFlag(Qt::WindowMinimized) ? WindowCommand::kMinimize : WindowCommand::kRestore;
    }
    // Linux desktops give programs no window menu: the about item is on F1
    // (and in the window's context menu).
    if (event.type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(event);
        if (key.key() == Qt::Key_F1 && key.modifiers() == Qt::NoModifier) {
            return WindowCommand::kAbout;
        }
    }
    return std::nullopt;
}
