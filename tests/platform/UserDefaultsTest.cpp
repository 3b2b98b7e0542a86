#include "platform/linux/SettingsUserDefaults.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

namespace {
void exerciseDefaults(UserDefaults& defaults)
{
    const QString key = QStringLiteral("Orvane.interfaceLanguage");
    EXPECT_FALSE(defaults.contains(key));
    EXPECT_EQ(defaults.stringValue(key), std::nullopt);
    defaults.setValue(key, QStringLiteral("english"));
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("english"));
    EXPECT_EQ(defaults.boolValue(key), std::nullopt);
    defaults.setValue(QStringLiteral("Orvane.assistantStreamingEnabled"), false);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("Orvane.assistantStreamingEnabled")), false);
    defaults.remove(key);
    EXPECT_FALSE(defaults.contains(key));
}
} // namespace

TEST(UserDefaults, SimulatedAndSettingsBackedAgree)
{
    SimulatedUserDefaults simulated;
    exerciseDefaults(simulated);

    TempDataRoot root;
    const QString file = root.filePath(QStringLiteral("config/Orvane/Orvane.conf"));
    {
        SettingsUserDefaults settings(file);
        exerciseDefaults(settings);
    }
    EXPECT_EQ(TempDataRoot::mode(file), 0600);
    EXPECT_EQ(TempDataRoot::mode(root.filePath(QStringLiteral("config/Orvane"))), 0700);
    // Keys with dots survive a reload, Booleans read back as Booleans.
    SettingsUserDefaults reloaded(file);
    EXPECT_EQ(reloaded.boolValue(QStringLiteral("Orvane.assistantStreamingEnabled")), false);
}
