/*
 * Checks that the application's bundle carries an identifier, build facts and a resources
 * directory, and that looking up an absent resource yields an empty path.
 */
#include "platform/ApplicationBundle.h"

#include <gtest/gtest.h>

TEST(ApplicationBundle, InstalledBundleCarriesBuildFactsAndResources)
{
    const ApplicationBundle& bundle = ApplicationBundle::main();
    EXPECT_FALSE(bundle.identifier().isEmpty());
    for (const char* key : {"ZenuBuildSource", "ZenuBuildTime", "ZenuBuildSourceDirectory", "CFBundleShortVersionString",
                            "CFBundleVersion"})
        EXPECT_TRUE(bundle.infoValue(QString::fromLatin1(key)).isValid()) << key;
    // The stored type counts, not just presence: a string "true" would be valid but fail here.
    EXPECT_EQ(bundle.infoValue(QStringLiteral("ZenuDiagnosticLoggingDefaultEnabled")).typeId(), QMetaType::Bool);
    EXPECT_FALSE(bundle.resourcesDirectory().isEmpty());
    EXPECT_FALSE(bundle.resourcePath(QStringLiteral("BundledConfiguration")).isEmpty());
    EXPECT_TRUE(bundle.resourcePath(QStringLiteral("no-such-resource")).isEmpty());
}
