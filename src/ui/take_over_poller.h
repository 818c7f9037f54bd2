#pragma once

#include <QObject>

#include <functional>

class CStoreHandle;
class QTimer;
class QWidget;

// A window that opened beside a headless scheduler only edits the list. This
// asks about once a second whether that scheduler has let the folder go and
// this window's own scheduler runs now, following the file before each try.
class CTakeOverPoller : public QObject {
public:
    struct Handlers {
        // The other scheduler let go; the window still only edits, so what
        // that scheduler wrote last is read as its own.
        std::function<void()> last_look;
        // Polling has stopped: the window is no longer only an editor.
        std::function<void()> took_over;
    };

    // owner is the window, the parent of the warning when this window's own
    // scheduler cannot start.
    CTakeOverPoller(QWidget* owner, CStoreHandle* store, Handlers handlers);

    // take_over gives 0 while the other scheduler keeps the folder, 1 once
    // this window's scheduler runs, -1 when it could not be started.
    void Start(std::function<int()> take_over);
    bool Polling() const;

private:
    void Try();

    QWidget* m_owner;
    CStoreHandle* m_pStore;
    Handlers m_handlers;
    std::function<int()> m_takeOver;
    QTimer* m_timer;
};
