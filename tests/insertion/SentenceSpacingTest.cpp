/*
 * Sets out when a text gets a space in front of it, judged by what stands before the caret.
 * tailBefore cuts the field's text at the caret, and joined takes such a tail with the new text
 * and returns the new text, either unchanged or with one space in front. Both keep an unknown
 * field (no value) apart from an empty one.
 */
#include "insertion/SentenceSpacing.h"

#include <gtest/gtest.h>

namespace {

// One row of the table. The expected value is the new text alone, without the text before it: "by
// Friday." and "Please send it" give " Please send it".
struct Join {
    const char* what;
    const char* before;
    const char* text;
    const char* joined;
};

} // namespace

// Both sides decide. The text before must end a sentence, if need be behind closing quotes or
// brackets, and the new text must not start with a digit or a symbol such as "$". The script
// counts as well as the mark: "好的." ends in a half-width stop but still gets no space, and a
// semicolon ends a sentence after Greek but not after English.
TEST(SentenceSpacing, ASentenceEndInASpacedScriptGetsOneSpaceBeforeTheNextOne)
{
    // Rows above the blank line get a space and rows below it do not, except the last, where a
    // lone "." is enough for one.
    const Join cases[] = {
        {"English full stop", "by Friday.", "Please send it", " Please send it"},
        {"question mark", "Ready?", "Yes", " Yes"},
        {"exclamation mark", "Done!", "Next", " Next"},
        {"ellipsis character", "Well…", "maybe", " maybe"},
        {"three dots", "Well...", "maybe", " maybe"},
        {"marks in a row", "Really?!", "Yes", " Yes"},
        {"behind a closing quote", "He said \"no.\"", "Then", " Then"},
        {"behind a typographic quote and a bracket", "(“fine.”)", "Then", " Then"},
        {"French", "C'est prêt.", "Écrivez-moi", " Écrivez-moi"},
        {"German", "Bis Freitag.", "Über das", " Über das"},
        {"Spanish opening mark", "Hola.", "¿Qué tal?", " ¿Qué tal?"},
        {"Portuguese", "Até sexta.", "Obrigado", " Obrigado"},
        {"Russian", "До пятницы.", "Пожалуйста", " Пожалуйста"},
        {"Greek full stop", "Ευχαριστώ.", "Γεια", " Γεια"},
        {"Greek question mark as a semicolon", "Τι κάνεις;", "Καλά", " Καλά"},
        {"Greek question mark", "Τι κάνεις\u037E", "Καλά", " Καλά"},
        {"Korean", "감사합니다.", "내일 봐요", " 내일 봐요"},
        {"Armenian full stop", "Շնորհակալություն\u0589", "Բարև", " Բարև"},
        {"Hindi danda", "धन्यवाद।", "फिर मिलेंगे", " फिर मिलेंगे"},
        {"Arabic question mark", "كيف حالك؟", "بخير", " بخير"},
        {"English after an English stop, opening quote", "Fine.", "“Next”", " “Next”"},
        {"a letter beyond the basic plane", "End.", "𝐀lpha", " 𝐀lpha"},

        {"Chinese full stop", "好的。", "Please", "Please"},
        {"Chinese exclamation", "太好了！", "下一个", "下一个"},
        {"Chinese question", "真的？", "Yes", "Yes"},
        {"Japanese full stop", "ありがとう。", "また", "また"},
        {"Chinese text after an English stop", "by Friday.", "请发送", "请发送"},
        {"Japanese text after an English stop", "Done.", "カタカナ", "カタカナ"},
        {"Chinese sentence with a half-width stop", "好的.", "Please", "Please"},
        {"Japanese sentence with a half-width stop", "はい.", "Next", "Next"},
        {"a space already there", "by Friday. ", "Please", "Please"},
        {"a line break already there", "by Friday.\n", "Please", "Please"},
        {"a no-break space already there", "by Friday.\u00A0", "Please", "Please"},
        {"no sentence end", "by Friday", "please", "please"},
        {"a comma", "Friday,", "please", "please"},
        {"an English semicolon", "first;", "second", "second"},
        {"a number after a stop", "Version 3.", "5 is out", "5 is out"},
        {"a symbol after a stop", "Total.", "$5", "$5"},
        {"an empty field", "", "Please", "Please"},
        {"only a mark", ".", "Please", " Please"},
    };
    for (const Join& join : cases) {
        SCOPED_TRACE(join.what);
        // In a QString a letter beyond the basic plane takes two code units, so looking at the
        // first unit alone would not recognise it as a letter.
        EXPECT_EQ(SentenceSpacing::joined(QString::fromUtf8(join.before), QString::fromUtf8(join.text)), QString::fromUtf8(join.joined));
    }
    EXPECT_EQ(SentenceSpacing::joined(std::nullopt, QStringLiteral("Please")), QStringLiteral("Please")) << "nothing known of the field";
}

TEST(SentenceSpacing, OnlyTheTextBeforeTheCaretCounts)
{
    EXPECT_EQ(SentenceSpacing::tailBefore(QStringLiteral("Friday. Later"), 7), QStringLiteral("Friday."));
    // At caret 0 nothing stands before it, which is a known, empty answer and not a missing one.
    EXPECT_EQ(SentenceSpacing::tailBefore(QStringLiteral("Friday."), 0), QString());
    EXPECT_EQ(SentenceSpacing::tailBefore(QString(), std::nullopt), QString()) << "an empty field needs no caret";
    EXPECT_EQ(SentenceSpacing::tailBefore(QStringLiteral("Friday."), std::nullopt), std::nullopt) << "the caret unknown";
    // The text has seven characters, so 7 is the last valid caret.
    EXPECT_EQ(SentenceSpacing::tailBefore(QStringLiteral("Friday."), 8), std::nullopt) << "a caret past the end";
    EXPECT_EQ(SentenceSpacing::tailBefore(std::nullopt, 0), std::nullopt);
    // The caret is at the end, 40 + 4 = 44. Only the ending is checked, so the tail may be shorter
    // than the whole text.
    const std::optional<QString> tail = SentenceSpacing::tailBefore(QString(40, QLatin1Char('a')) + QStringLiteral("end."), 44);
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->endsWith(QStringLiteral("end.")));
}
