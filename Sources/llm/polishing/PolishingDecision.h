#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Whether a dictation is worth a rewrite by the model, from cheap local text tests, and
// where the text goes (logged, never part of the verdict).
namespace VoiceTranscriptPolishingService {

enum class Destination { ai, humanMessaging, unknown };
QString toString(Destination destination);
std::optional<Destination> destinationFromString(const QString& raw);

struct Decision {
    bool shouldPolish = false;
    Destination destination = Destination::unknown;
    QStringList reasons;
    std::optional<QString> applicationName;
    std::optional<QString> bundleIdentifier;

    // The reason codes joined by ",", or "clean_text".
    QString debugSummary() const;
    // "destination=<raw> app=<name> bundle=<id>" with the log-value rule.
    QString destinationSummary() const;
    // Absent or empty: "nil"; every run of white space becomes one "_".
    static QString logValue(const std::optional<QString>& value);
};

Decision decision(const QString& transcript, const std::optional<QString>& applicationName,
                  const std::optional<QString>& bundleIdentifier, bool isInternalAIDestination);

// The composer flag first, then the lower-cased bundle identifier, then the trimmed,
// lower-cased application name, each compared whole.
Destination destination(const std::optional<QString>& applicationName, const std::optional<QString>& bundleIdentifier,
                        bool isInternalAIDestination);

} // namespace VoiceTranscriptPolishingService
