#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSystemTrayIcon;
class QWidget;

// Mouse messages the notification area hands to the tray icon.
inline constexpr unsigned kTrayClick = 0x202;        // a single left click (ignored)
inline constexpr unsigned kTrayDoubleClick = 0x203;  // left double click
inline constexpr unsigned kTrayRightDown = 0x204;    // right button pressed

inline constexpr unsigned kTrayIconId = 128;
inline constexpr int kTrayOpenCommand = 11026;
inline constexpr int kTrayExitCommand = 11027;
inline constexpr unsigned kScMinimize = 0xF020;

// The desktop's notification area, as the tray icon needs it. The program
// uses the real one; tests use a fake.
class INotificationArea {
public:
    virtual ~INotificationArea() = default;
    // False where the desktop has no notification area.
    virtual bool IsAvailable() = 0;
    // Shows the icon; false (and nothing changes) when it is already shown.
    virtual bool Add(unsigned id, const QIcon& icon, const QString& tip) = 0;
    virtual void Remove(unsigned id) = 0;
    // Mouse messages on the icon go to this handler.
    virtual void SetMessageHandler(std::function<void(unsigned mouse_message)> handler) = 0;
};

// The notification area through Qt's tray icon.
class QtNotificationArea : public INotificationArea {
public:
    QtNotificationArea();
    ~QtNotificationArea() override;
    bool IsAvailable() override;
    bool Add(unsigned id, const QIcon& icon, const QString& tip) override;
    void Remove(unsigned id) override;
    void SetMessageHandler(std::function<void(unsigned)> handler) override;

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::function<void(unsigned)> m_handler;
};

// The list window's stand-in in the notification area: minimising puts the
// window there, a double click or "열기" brings it back, "종료" ends the program.
class CTrayIcon {
public:
    // send_command delivers a menu choice (11026, 11027) to the owner window.
    CTrayIcon(unsigned icon_id, QWidget* owner, INotificationArea* area, std::function<void(int)> send_command);
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    void Notify(bool add);
    void OnSysCommand(unsigned code, long lparam);
    void OnTrayMessage(unsigned mouse_message);
    void ShowMenu();
    void Restore();
    void OnMenuCommand(int id);
    // The window came back some other way (its own state change): drop the icon.
    void WindowShownAgain();
    bool IconShown() const { return m_bShown; }

private:
    unsigned m_nIconId;
    QWidget* m_hOwner;
    INotificationArea* m_area;
    std::function<void(int)> m_sendCommand;
    bool m_bShown = false;
};

inline constexpr const char* kTrayTip = "Q.X.R 녹화프로그램 V.10";
