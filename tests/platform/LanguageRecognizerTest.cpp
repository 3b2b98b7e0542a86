/*
 * Checks the CLD2 recognizer on an English sentence, a French one and an empty text, with one
 * recognizer serving all of them.
 */
#include "platform/linux/Cld2LanguageRecognizer.h"

#include <gtest/gtest.h>

TEST(ReplyDetectCld2, TopLanguageOfASentence)
{
    Cld2LanguageRecognizer recognizer;
    const struct {
        QString text;
        // Text in a language without its own value gives other; nullopt is kept for text that
        // yields no language at all.
        std::optional<RecognizedLanguage> expected;
    } cases[] = {
        {QStringLiteral("Could you send me the final version of the budget before our meeting tomorrow?"),
         RecognizedLanguage::english},
        // A language the reply drafting does not tell apart.
        {QStringLiteral("Pourriez-vous m'envoyer la version finale du budget avant notre réunion de demain ?"),
         RecognizedLanguage::other},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(recognizer.dominantLanguage(c.text), c.expected);
    }
}
