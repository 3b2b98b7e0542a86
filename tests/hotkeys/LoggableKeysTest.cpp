#include "hotkeys/LoggableKeys.h"

#include <gtest/gtest.h>

// Typed text never reaches a log: a key is named only as a modifier or a bound key.
TEST(LoggableKeys, NamesOnlyModifiersAndBoundKeys)
{
    LoggableKeys keys;
    const std::set<std::uint32_t> seen {0, 40, 49, 56, 57, 63, 179};
    EXPECT_EQ(keys.names(seen), (std::vector<QString> {"other", "other", "other", "56", "other", "63", "179"}));
    keys.setBoundKeys({40, 49});
    EXPECT_EQ(keys.names(seen), (std::vector<QString> {"other", "40", "49", "56", "other", "63", "179"}));
    EXPECT_EQ(keys.name(0), QStringLiteral("other"));
}
