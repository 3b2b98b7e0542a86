#pragma once

#include "assistant/reply/ReplyScenarioContracts.h"

class LanguageRecognizer;

struct ReplyLanguageDetection {
    ReplyLanguage language = ReplyLanguage::unknown;
    double confidence = 0;
    bool operator==(const ReplyLanguageDetection&) const = default;
};

// The language of a message or a draft: by its scripts (Han, Hangul, Cyrillic, with Latin
// lowering the confidence), and through the recogniser only when none of those occurs.
namespace ReplyLanguageDetector {

ReplyLanguageDetection detect(const QString& text, LanguageRecognizer& recognizer);
// False only when the draft is confidently (0.62 or more) in another language.
bool draftMatchesTarget(const QString& draft, ReplyLanguage target, LanguageRecognizer& recognizer);

} // namespace ReplyLanguageDetector
