#include "platform/ShellPlatform.h"

#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/LogindSystemLifecycle.h"
#include "platform/simulated/SimulatedSingleInstance.h"
#include "platform/simulated/SimulatedSystemLifecycle.h"

ShellPlatform ShellPlatform::installed()
{
    return {std::make_shared<DBusSingleInstance>(), std::make_shared<LogindSystemLifecycle>()};
}

ShellPlatform ShellPlatform::simulated()
{
    return {std::make_shared<SimulatedSingleInstance>(), std::make_shared<SimulatedSystemLifecycle>()};
}

ShellPlatform ShellPlatform::forBackend(PlatformServices::Backend backend)
{
    return backend == PlatformServices::Backend::Simulated ? simulated() : installed();
}
