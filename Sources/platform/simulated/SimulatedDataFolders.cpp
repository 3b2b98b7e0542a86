/*
 * Builds both paths by appending to the root as text; nothing here creates the folders or checks
 * that they exist.
 */
#include "platform/simulated/SimulatedDataFolders.h"

QString SimulatedDataFolders::applicationSupportDirectory() const
{
    return m_root + QStringLiteral("/ApplicationSupport");
}

QString SimulatedDataFolders::temporaryDirectory() const
{
    return m_root + QStringLiteral("/tmp");
}
