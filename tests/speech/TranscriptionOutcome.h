/*
 * Runs a provider task to its end and keeps either its value or its exception, so a test can check
 * both with plain expectations. `of` fills one of the two fields; the readers accept either state
 * and give an empty string, list or optional when their side is missing.
 */
#pragma once

#include "support/AwaitTask.h"
#include "speech/ProviderTranscriptionResult.h"
#include "speech/capture/SpeechInputError.h"
#include "speech/SpeechTranscriptionError.h"

#include <QStringList>

#include <exception>
#include <optional>

// The result of a provider call, or its error as the user would read it.
struct TranscriptionOutcome {
    std::optional<ProviderTranscriptionResult> result;
    std::exception_ptr error;

    static TranscriptionOutcome of(QCoro::Task<ProviderTranscriptionResult>&& task)
    {
        TranscriptionOutcome outcome;
        try {
            outcome.result = awaitValue(std::move(task));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    QString errorText() const
    {
        return error ? speechTranscriptionFailureMessage(error) : QString();
    }

    QStringList stageNames() const
    {
        QStringList names;
        if (result)
            for (const auto& stage : result->stages)
                names << stage.name;
        return names;
    }

    // Stops at the first stage of that name; a failed call and an absent stage both give nullopt.
    std::optional<QString> detailOf(const QString& stage) const
    {
        if (result)
            for (const auto& s : result->stages)
                if (s.name == stage)
                    return s.detail;
        return std::nullopt;
    }
};

// The kind of a SpeechInputError; none for any other failure.
inline std::optional<SpeechInputError::Kind> speechInputErrorKind(const std::exception_ptr& error)
{
    // Rethrowing gives access to the type behind the pointer. It must not be null, so check first
    // that the call failed.
    try {
        std::rethrow_exception(error);
    } catch (const SpeechInputError& failure) {
        return failure.kind();
    } catch (...) {
    }
    return std::nullopt;
}
