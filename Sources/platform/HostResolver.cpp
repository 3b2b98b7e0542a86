#include "platform/HostResolver.h"

#include "platform/BackgroundWork.h"

QCoro::Task<QStringList> HostResolver::resolve(QString host, std::chrono::milliseconds deadline)
{
    std::shared_ptr<HostResolver> self = shared_from_this();
    co_return co_await runInBackground<QStringList>([self, host, deadline] { return self->lookup(host, deadline); });
}
