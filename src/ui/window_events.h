#pragma once

// The window's own names for what the desktop tells it. Qt's tray signal and
// the list window's events are turned into these here and nowhere else; the
// rest of the window code only sees the names.

#include <QSystemTrayIcon>
#include <Qt>

#include <optional>

class QEvent;

// What the user did to the icon in the notification area.
enum class TrayEvent {
    kLeftButtonUp,     // a single left click: nothing happens
    kDoubleClick,      // back to the window
    kRightButtonDown,  // the icon's menu
};

// The items of the icon's menu, as they reach the list window.
enum class TrayCommand {
    kOpen,       // "열기"
    kAutostart,  // "로그인할 때 시작": on or off
    kSettings,   // "설정": the window opens its dialog
    kPhone,      // "휴대폰으로 듣기": the window opens the feed's dialog
    kExit,       // "종료"
};

// The list window's window-menu commands.
enum class WindowCommand {
    kMinimize,  // the window was minimised: it goes into the tray
    kRestore,   // it came back without the tray (task bar, window manager)
    kAbout,     // the about box
};

// None for the activations the icon ignores (middle click, unknown).
std::optional<TrayEvent> TrayEventFor(QSystemTrayIcon::ActivationReason reason);

// A window state change (given the state it changed to) or F1 without a
// modifier; none for any other event.
std::optional<WindowCommand> WindowCommandFor(const QEvent& event, Qt::WindowStates state);
