#include "llm/polishing/ASRContextAssembler.h"

#include <gtest/gtest.h>

TEST(ASRContextAssembler, EstimatedTokenCountTable)
{
    const struct {
        QString text;
        int tokens;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("a"), 1},
        {QStringLiteral("abcd"), 1},
        {QStringLiteral("abcde"), 2},
        {QStringLiteral("Kubernetes"), 3},
        {QStringLiteral("iPhone 15"), 3},               // runs of 6 and 2
        {QStringLiteral("你好世界"), 4},
        {QStringLiteral("GPT-4o 模型"), 4},             // "GPT", "4o", 模, 型
        {QStringLiteral("㐀丁豈"), 3},                  // the three ideograph blocks
        {QStringLiteral("café"), 2},                    // "caf" run, then é counts 1
        {QStringLiteral("e\u0301"), 2},                 // a combining mark counts 1
        {QStringLiteral("Ωmega"), 2},
        {QStringLiteral("，。"), 1},                    // no token, but never 0 when non-empty
        {QStringLiteral("   "), 1},
        {QStringLiteral("ab😀cd"), 2},                  // the emoji only splits the run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ASRContextAssembler::estimatedTokenCount(c.text), c.tokens);
    }
}
