#pragma once

#include "platform/screen/LanguageRecognizer.h"

// The compact language detector's top language for plain text.
class Cld2LanguageRecognizer final : public LanguageRecognizer {
public:
    std::optional<RecognizedLanguage> dominantLanguage(const QString& text) override;
};
