#pragma once

#include "configuration/TranscriptionProvider.h"

#include <QString>
#include <QUrl>

#include <optional>

class AppConfiguration;

// Where the run's speech key is looked for, so a message can tell the user where to put
// or mend it. No file when the key belongs to the service's configuration.
struct SpeechKeyPlace {
    QString folder;
    QString file;
    QString variable;

    static SpeechKeyPlace forProvider(TranscriptionProvider provider, const QString& folder);
};

// The transcription settings of one run, resolved once from the run's pinned
// configuration, so a configuration installed while the run goes on changes nothing.
struct TranscriptionSettings {
    TranscriptionProvider provider = TranscriptionProvider::gptTranscribe;
    std::optional<QString> apiKey;
    QString model;
    // For gpt-transcribe the API base ("audio/transcriptions" is appended); for the
    // Doubao file providers the flash address or the standard base address.
    QUrl baseURL;
    std::optional<QString> resourceID;
    std::optional<QString> doubaoLegacyAppID;
    std::optional<QString> doubaoLegacyAccessToken;
    SpeechKeyPlace keyPlace;

    // Reads every value from `configuration` (which should be pinned for the run).
    static TranscriptionSettings resolve(const AppConfiguration& configuration);
};
