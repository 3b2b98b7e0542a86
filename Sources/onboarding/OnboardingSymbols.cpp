/*
 * Maps symbol names to single text characters through one fixed table, so a label can show an icon
 * as ordinary text.
 */
#include "onboarding/OnboardingSymbols.h"

#include <QHash>

namespace OnboardingSymbols {

QString glyph(const QString& name)
{
    // Built on the first call and kept for the later ones.
    static const QHash<QString, QString> glyphs {
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("✔")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("✓")},
        {QStringLiteral("mic"), QStringLiteral("◉")},
        {QStringLiteral("keyboard"), QStringLiteral("⌨")},
        {QStringLiteral("rectangle.dashed"), QStringLiteral("⬚")},
        {QStringLiteral("text.cursor"), QStringLiteral("I")},
        {QStringLiteral("viewfinder"), QStringLiteral("◎")},
        {QStringLiteral("arrow.left"), QStringLiteral("←")},
        {QStringLiteral("bubble.left"), QStringLiteral("✉")},
        {QStringLiteral("sparkles"), QStringLiteral("✦")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("⚠")},
        {QStringLiteral("text.alignleft"), QStringLiteral("☰")},
        {QStringLiteral("waveform"), QStringLiteral("≋")},
        {QStringLiteral("paperplane.fill"), QStringLiteral("➤")},
        {QStringLiteral("xmark"), QStringLiteral("✕")},
        {QStringLiteral("chevron.right"), QStringLiteral("›")},
        {QStringLiteral("chevron.down"), QStringLiteral("⌄")},
    };
    // The match is exact and case-sensitive: "mic" gives its glyph, while "Mic" is not in the
    // table and gives a default-constructed QString. A misspelt name therefore shows as a blank
    // label, not as an error.
    return glyphs.value(name);
}

} // namespace OnboardingSymbols
