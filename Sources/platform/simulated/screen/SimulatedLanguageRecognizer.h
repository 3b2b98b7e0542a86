#pragma once

#include "platform/screen/LanguageRecognizer.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

// Scripted verdicts by exact text; an unscripted text gives none. Records every text asked.
class SimulatedLanguageRecognizer final : public LanguageRecognizer {
public:
    std::optional<RecognizedLanguage> dominantLanguage(const QString& text) override;

    // Test face.
    void script(const QString& text, std::optional<RecognizedLanguage> language);
    QStringList calls() const;

private:
    mutable QMutex m_mutex;
    QHash<QString, std::optional<RecognizedLanguage>> m_scripts;
    QStringList m_calls;
};
