/*
 * Moves the constructor's by-value arguments into the members, which saves copying each string and
 * map again.
 */
#include "platform/simulated/SimulatedApplicationBundle.h"

SimulatedApplicationBundle::SimulatedApplicationBundle(QString identifier, QVariantMap info, QString resourcesDirectory)
    : m_identifier(std::move(identifier))
    , m_info(std::move(info))
    , m_resources(std::move(resourcesDirectory))
{
}
