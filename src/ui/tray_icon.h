#pragma once

#include "window_events.h"

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

inline constexpr const char* kTrayTip = "Q.X.R 녹화프로그램 V.10";

// The desktop's notification area, as the tray icon needs it. The program
// uses the real one; tests use a fake.
class INotificationArea {
public:
    virtual ~INotificationArea() = default;
    // False where the desktop has no notification area.
    virtual bool IsAvailable() = 0;
    // Shows the icon; false (and nothing changes) when it is already shown.
    virtual bool Add(const QIcon& icon, const QString& tip) = 0;
    virtual void Remove() = 0;
    // What the user does to the icon goes to this handler.
    virtual void SetEventHandler(std::function<void(TrayEvent)> handler) = 0;
    // A message beside the shown icon.
    virtual void ShowMessage(const QString& title, const QString& text) = 0;
};

// The notification area through Qt's tray icon.
class QtNotificationArea : public INotificationArea {
public:
    QtNotificationArea();
    ~QtNotificationArea() override;
    bool IsAvailable() override;
    bool Add(const QIcon& icon, const QString& tip) override;
    void Remove() override;
    void SetEventHandler(std::function<void(TrayEvent)> handler) override;
    void ShowMessage(const QString& title, const QString& text) override;

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::function<void(TrayEvent)> m_handler;
};

// The desktop's entry that opens the window at login, as the tray menu shows
// and changes it.
struct AutostartSwitch {
    std::function<bool()> installed;
    std::function<QString(bool on)> set;  // empty when done, else why not
};

// The list window's stand-in in the notification area: minimising puts the
// window there, a double click or "열기" brings it back, "로그인할 때 시작"
// turns the autostart entry on or off, "종료" ends the program.
class CTrayIcon {
public:
    // send_command delivers a menu choice to the owner window.
    CTrayIcon(QWidget* owner, INotificationArea* area, std::function<void(TrayCommand)> send_command);
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    void Notify(bool add);
    void OnSysCommand(WindowCommand command);
    void OnTrayMessage(TrayEvent event);
    void ShowMenu();
    void Restore();
    void OnMenuCommand(TrayCommand command);
    // Shows a message beside the icon while the icon is there; false when it is not.
    bool ShowMessage(const QString& title, const QString& text);
    // Without one the menu's autostart item is shown off and disabled.
    void SetAutostart(AutostartSwitch autostart);

private:
    void MinimizeToTray();
    // The icon goes, then the window's run ends.
    void EndProgram();
    // The window came back some other way: the icon goes.
    void WindowShownAgain();
    void ToggleAutostart();

    QWidget* m_hOwner;
    INotificationArea* m_area;
    std::function<void(TrayCommand)> m_sendCommand;
    AutostartSwitch m_autostart;
    bool m_bShown = false;
};
