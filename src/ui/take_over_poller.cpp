#include "take_over_poller.h"

#include "store_handle.h"
#include "ui_common.h"

#include <QTimer>
#include <QWidget>

namespace {

constexpr int kTakeOverMs = 1000;

}  // namespace

CTakeOverPoller::CTakeOverPoller(QWidget* owner, CStoreHandle* store, Handlers handlers)
    : QObject(owner), m_owner(owner), m_pStore(store), m_handlers(std::move(handlers)), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &CTakeOverPoller::Try);
}

void CTakeOverPoller::Start(std::function<int()> take_over)
{
    m_takeOver = std::move(take_over);
    m_timer->start(kTakeOverMs);
}

bool CTakeOverPoller::Polling() const
{
    return m_timer->isActive();
}

void CTakeOverPoller::Try()
{
    m_pStore->Follow();
    const int result = m_takeOver();
    if (result == 0) {
        return;  // the other scheduler still runs
    }
    m_handlers.last_look();
    m_timer->stop();
    m_handlers.took_over();
    if (result < 0) {
        ShowWarning(m_owner, QStringLiteral("스케쥴러를 시작할 수 없습니다."));
    }
}
