#pragma once

#include <QString>

#include <optional>

// The languages the reply drafting tells apart; every other language is `other`.
enum class RecognizedLanguage { english, russian, korean, simplifiedChinese, traditionalChinese, other };

// On-device guess of a text's dominant language. Blocking, any thread.
class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;
    // None when the text gives no verdict.
    virtual std::optional<RecognizedLanguage> dominantLanguage(const QString& text) = 0;
};
