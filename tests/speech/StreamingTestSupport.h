#pragma once

#include "TranscriptionOutcome.h"
#include "speech/SpeechHttpSession.h"
#include "speech/TranscriptionSettings.h"

#include <gtest/gtest.h>

// Settings of a streaming provider at a test peer's address.
inline TranscriptionSettings streamingSettings(TranscriptionProvider provider, const QUrl& url,
                                               const QString& model = QStringLiteral("bigmodel"))
{
    TranscriptionSettings settings;
    settings.provider = provider;
    settings.apiKey = QStringLiteral("test-key");
    settings.model = model;
    settings.baseURL = url;
    return settings;
}

inline SpeechServices servicesWith(Clock& clock)
{
    SpeechServices services;
    services.clock = &clock;
    return services;
}

// The call was refused before connecting: an address that would carry the key in the clear.
inline void expectRefusedAsInsecure(const TranscriptionOutcome& outcome, TranscriptionProvider provider)
{
    ASSERT_FALSE(outcome.result);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const SpeechTranscriptionError& error) {
        EXPECT_EQ(error.kind(), SpeechTranscriptionError::Kind::requestFailed);
        EXPECT_EQ(error.provider(), provider);
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
}
