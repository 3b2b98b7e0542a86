/*
 * Judges a text's language by its script first and asks the recognizer only when no Han, Hangul or
 * Cyrillic was found. The check of a finished draft runs the same detection and refuses only on a
 * sufficiently confident mismatch.
 */
#include "assistant/reply/ReplyLanguageDetector.h"

#include "assistant/reply/ReplyTextFolding.h"
#include "platform/screen/LanguageRecognizer.h"

namespace ReplyLanguageDetector {

ReplyLanguageDetection detect(const QString& text, LanguageRecognizer& recognizer)
{
    const QString trimmed = text.trimmed();
    // Empty text ends here too, as does a single character such as "好".
    if (ReplyTextFolding::graphemes(trimmed).size() < 2)
        return {ReplyLanguage::unknown, 0.0};
    bool han = false;
    bool hangul = false;
    bool cyrillic = false;
    bool latin = false;
    // Digits, punctuation and emoji are skipped, so they do not affect the script flags.
    for (const char32_t c : trimmed.toUcs4()) {
        if (!QChar::isLetter(c) && !QChar::isMark(c))
            continue;
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF))
            han = true;
        else if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F))
            hangul = true;
        else if (c >= 0x0400 && c <= 0x04FF)
            cyrillic = true;
        else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
            latin = true;
    }
    // Latin is left out of the count: "发我 link" is chinese with 0.88, while Han beside Hangul is
    // mixed.
    if (int(han) + int(hangul) + int(cyrillic) >= 2)
        return {ReplyLanguage::mixed, 0.92};
    if (hangul)
        return {ReplyLanguage::korean, latin ? 0.86 : 0.97};
    if (cyrillic)
        return {ReplyLanguage::russian, latin ? 0.86 : 0.97};
    if (han)
        return {ReplyLanguage::chinese, latin ? 0.88 : 0.97};
    const std::optional<RecognizedLanguage> dominant = recognizer.dominantLanguage(trimmed);
    if (!dominant)
        return {ReplyLanguage::unknown, 0.25};
    switch (*dominant) {
    case RecognizedLanguage::english:
        return {ReplyLanguage::english, latin ? 0.9 : 0.72};
    case RecognizedLanguage::russian:
        return {ReplyLanguage::russian, 0.88};
    case RecognizedLanguage::korean:
        return {ReplyLanguage::korean, 0.88};
    case RecognizedLanguage::simplifiedChinese:
    case RecognizedLanguage::traditionalChinese:
        return {ReplyLanguage::chinese, 0.88};
    case RecognizedLanguage::other:
        break;
    }
    return {ReplyLanguage::unknown, 0.25};
}

bool draftMatchesTarget(const QString& draft, ReplyLanguage target, LanguageRecognizer& recognizer)
{
    // Without one definite target language there is nothing to hold the draft to.
    if (target == ReplyLanguage::mixed || target == ReplyLanguage::unknown)
        return true;
    const ReplyLanguageDetection detection = detect(draft, recognizer);
    // Of the confidences detect() returns, only 0.0 and 0.25 lie below 0.62, and both come with
    // unknown, so a draft whose language cannot be told passes.
    return detection.confidence < 0.62 || detection.language == target;
}

} // namespace ReplyLanguageDetector
