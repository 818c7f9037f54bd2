#include "runnable.h"

namespace {

void* RunTarget(void* arg)
{
    static_cast<IRunnable*>(arg)->Run();
    return nullptr;
}

}  // namespace

int CThreadRunner::Start(bool joinable)
{
    if (pthread_create(&m_handle, nullptr, RunTarget, m_target) != 0) {
        return -1;
    }
    if (!joinable) {
        pthread_detach(m_handle);
    }
    return 0;
}
