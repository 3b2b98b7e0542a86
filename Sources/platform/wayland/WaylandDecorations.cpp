/*
 * Switches Qt's own decorations off through the environment when the compositor's globals include
 * the xdg-decoration manager; without an answer the environment stays as it is.
 */
#include "platform/wayland/WaylandDecorations.h"

namespace {

constexpr const char* qtDecorationsOff = "QT_WAYLAND_DISABLE_WINDOWDECORATION";

} // namespace

bool WaylandDecorations::compositorDraws(const QList<QByteArray>& globals)
{
    return globals.contains("zxdg_decoration_manager_v1");
}

bool WaylandDecorations::leaveToCompositor(std::chrono::milliseconds deadline, const QString& socket)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Checked before the compositor is asked, so these cases cost no connection.
    if (qEnvironmentVariableIsSet(qtDecorationsOff) || (!platform.isEmpty() && !platform.startsWith("wayland")))
        return false;
    const std::optional<QList<QByteArray>> globals = WaylandGlobals::interfaces(deadline, socket);
    if (!globals || !compositorDraws(*globals))
        return false;
    return qputenv(qtDecorationsOff, "1");
}
