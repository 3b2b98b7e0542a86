/*
 * Searches the compositor's globals for either of two data-control managers by exact name, and
 * passes an unanswered question on as none instead of false.
 */
#include "platform/wayland/WaylandDataControl.h"

#include <algorithm>

std::optional<bool> WaylandDataControl::isOffered(std::chrono::milliseconds deadline, const QString& socket)
{
    const std::optional<QList<QByteArray>> globals = WaylandGlobals::interfaces(deadline, socket);
    if (!globals)
        return std::nullopt;
    return std::any_of(globals->cbegin(), globals->cend(), [](const QByteArray& interface) {
        return interface == "zwlr_data_control_manager_v1" || interface == "ext_data_control_manager_v1";
    });
}
