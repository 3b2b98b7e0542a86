#include "platform/HostResolver.h"

#include "platform/BackgroundWork.h"

QCoro::Task<QStringList> HostResolver::resolve(QString host, std::chrono::milliseconds deadline)
{
    std::shared_ptr<HostResolver> self = shared_from_this();
    // Named before it is awaited: GCC 12 destroys the captures of a lambda written inside
    // a co_await operand twice when they copy the coroutine's parameters.
    std::function<QStringList()> work = [self, host, deadline] { return self->lookup(host, deadline); };
    QCoro::Task<QStringList> lookingUp = runInBackground<QStringList>(std::move(work));
    co_return co_await std::move(lookingUp);
}
