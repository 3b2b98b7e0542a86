/*
 * Looks texts up in a table of scripted answers, with one mutex guarding both the table and the
 * log of calls.
 */
#include "platform/simulated/screen/SimulatedLanguageRecognizer.h"

std::optional<RecognizedLanguage> SimulatedLanguageRecognizer::dominantLanguage(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    // Logged before the lookup, so repeats and unscripted texts are listed too.
    m_calls.append(text);
    return m_scripts.value(text, std::nullopt);
}

void SimulatedLanguageRecognizer::script(const QString& text, std::optional<RecognizedLanguage> language)
{
    QMutexLocker lock(&m_mutex);
    m_scripts.insert(text, language);
}

QStringList SimulatedLanguageRecognizer::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}
