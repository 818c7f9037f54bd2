#include "tray_icon.h"

#include "ui_common.h"

#include <QAction>
#include <QCursor>
#include <QDialog>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

QtNotificationArea::QtNotificationArea() = default;
QtNotificationArea::~QtNotificationArea() = default;

bool QtNotificationArea::IsAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtNotificationArea::Add(const QIcon& icon, const QString& tip)
{
    if (m_icon && m_icon->isVisible()) {
        return false;
    }
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
            const std::optional<TrayEvent> event = TrayEventFor(r);
            if (event && m_handler) {
                m_handler(*event);
            }
        });
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(tip);
    m_icon->show();
    return true;
}

void QtNotificationArea::Remove()
{
    if (m_icon) {
        m_icon->hide();
    }
}

void QtNotificationArea::SetEventHandler(std::function<void(TrayEvent)> handler)
{
    m_handler = std::move(handler);
}

void QtNotificationArea::ShowMessage(const QString& title, const QString& text)
{
    if (m_icon && m_icon->isVisible()) {
        m_icon->showMessage(title, text, QSystemTrayIcon::Information);
    }
}

CTrayIcon::CTrayIcon(QWidget* owner, INotificationArea* area, std::function<void(TrayCommand)> send_command)
    : m_hOwner(owner), m_area(area), m_sendCommand(std::move(send_command))
{
}

CTrayIcon::~CTrayIcon() = default;

void CTrayIcon::Notify(bool add)
{
    if (add) {
        // A refusal (the icon is already there) changes nothing.
        if (m_area->Add(AppIcon(), QString::fromUtf8(kTrayTip))) {
            m_bShown = true;
        }
    } else {
        m_area->Remove();
        m_bShown = false;
    }
}

void CTrayIcon::OnSysCommand(WindowCommand command)
{
    switch (command) {
    case WindowCommand::kMinimize:
        MinimizeToTray();
        break;
    case WindowCommand::kRestore:
        WindowShownAgain();
        break;
    case WindowCommand::kAbout:  // the list window's own
        break;
    }
}

void CTrayIcon::MinimizeToTray()
{
    // Without a notification area the window only minimises: hiding it
    // would leave no way back.
    if (!m_area->IsAvailable()) {
        return;
    }
    Notify(true);
    if (!m_bShown) {
        return;
    }
    m_hOwner->showMinimized();
    m_hOwner->hide();
}

void CTrayIcon::OnTrayMessage(TrayEvent event)
{
    switch (event) {
    case TrayEvent::kDoubleClick:
        Restore();
        break;
    case TrayEvent::kRightButtonDown:
        ShowMenu();
        break;
    case TrayEvent::kLeftButtonUp:
        break;
    }
}

void CTrayIcon::ShowMenu()
{
    // Non-blocking popup owned by the window; the choice reaches the window
    // as a command, as any menu item does.
    auto* menu = new QMenu(m_hOwner);
    menu->setObjectName("trayMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* open = menu->addAction(QStringLiteral("열기"));
    QAction* autostart = menu->addAction(QStringLiteral("로그인할 때 시작"));
    QAction* settings = menu->addAction(QStringLiteral("설정..."));
    QAction* phone = menu->addAction(QStringLiteral("휴대폰으로 듣기"));
    QAction* exit = menu->addAction(QStringLiteral("종료"));
    open->setObjectName("trayOpen");
    autostart->setObjectName("trayAutostart");
    settings->setObjectName("traySettings");
    phone->setObjectName("trayPhone");
    exit->setObjectName("trayExit");
    menu->setDefaultAction(open);
    // Checked when the entry is there now, whoever made it.
    autostart->setCheckable(true);
    autostart->setEnabled(m_autostart.installed && m_autostart.set);
    autostart->setChecked(autostart->isEnabled() && m_autostart.installed());
    auto send = m_sendCommand;
    QObject::connect(open, &QAction::triggered, menu, [send] { send(TrayCommand::kOpen); });
    QObject::connect(autostart, &QAction::triggered, menu, [send] { send(TrayCommand::kAutostart); });
    QObject::connect(settings, &QAction::triggered, menu, [send] { send(TrayCommand::kSettings); });
    QObject::connect(phone, &QAction::triggered, menu, [send] { send(TrayCommand::kPhone); });
    QObject::connect(exit, &QAction::triggered, menu, [send] { send(TrayCommand::kExit); });
    const QPoint cursor = QCursor::pos();
    if (m_hOwner->isVisible()) {
        m_hOwner->activateWindow();
    }
    // Left edge at the cursor, bottom edge at the cursor.
    menu->popup(QPoint(cursor.x(), cursor.y() - menu->sizeHint().height()));
}

void CTrayIcon::Restore()
{
    Notify(false);
    m_hOwner->show();
    m_hOwner->setWindowState((m_hOwner->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_hOwner->raise();
    m_hOwner->activateWindow();
}

void CTrayIcon::OnMenuCommand(TrayCommand command)
{
    switch (command) {
    case TrayCommand::kOpen:
        Restore();
        break;
    case TrayCommand::kAutostart:
        ToggleAutostart();
        break;
    case TrayCommand::kExit:
        EndProgram();
        break;
    case TrayCommand::kSettings:
    case TrayCommand::kPhone:
        break;  // a dialog of the window's own
    }
}

void CTrayIcon::SetAutostart(AutostartSwitch autostart)
{
    m_autostart = std::move(autostart);
}

void CTrayIcon::ToggleAutostart()
{
    if (!m_autostart.installed || !m_autostart.set) {
        return;
    }
    const QString why = m_autostart.set(!m_autostart.installed());
    if (!why.isEmpty()) {
        ShowWarning(m_hOwner, QStringLiteral("로그인할 때 시작하는 설정을 바꾸지 못했습니다: ") + why);
    }
}

void CTrayIcon::EndProgram()
{
    Notify(false);
    if (auto* dialog = qobject_cast<QDialog*>(m_hOwner)) {
        dialog->reject();  // ends the window's run, hidden or not
    } else {
        m_hOwner->close();
    }
}

void CTrayIcon::WindowShownAgain()
{
    if (m_bShown) {
        Notify(false);
    }
}

bool CTrayIcon::ShowMessage(const QString& title, const QString& text)
{
    if (!m_bShown) {
        return false;
    }
    m_area->ShowMessage(title, text);
    return true;
}
