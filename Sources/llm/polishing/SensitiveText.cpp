/*
 * Searches the whole text with one pattern that is compiled on first use and then shared.
 */
#include "llm/polishing/SensitiveText.h"

#include <QRegularExpression>

namespace SensitiveText {

bool containsCredential(const QString& text)
{
    // The word "token" alone passes; it takes "=" or a colon and a value behind it to match.
    static const QRegularExpression pattern(
        QStringLiteral("sk-[A-Za-z0-9_-]{12,}"
                       "|\\b[0-9]{6,12}:[A-Za-z0-9_-]{20,}"
                       "|(?:api[ _-]?key|token|password|密码|密钥|cookie|authorization)[\"']?\\s*[=:：]\\s*[\"']?\\S"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

} // namespace SensitiveText
