#pragma once

#include "insertion/KeptTextPlaces.h"
#include "insertion/TargetInsertionResult.h"
#include "platform/RunningApplications.h"

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class LanguageRecognizer;

// The target as it is right before a reply draft is pasted.
struct ReplyTargetReading {
    std::optional<qint64> frontProcessIdentifier;
    std::optional<QString> frontBundleIdentifier;
    std::optional<QString> windowTitle;
    // The conversation the locator names in the front window; none when it names none.
    std::optional<QString> conversationTitle;
    // The front window pastes with a terminal's key: a pasted line break runs.
    bool isTerminal = false;
};

// What a reply run uses outside the model: the language recogniser, the landed inserter's
// paste, a new reading of the target, and the toasts. The program wires the real ones;
// tests script them.
struct ReplyAgentServices {
    using AnchorProvider = std::function<QCoro::Task<std::optional<QRectF>>()>;

    std::shared_ptr<LanguageRecognizer> recognizer;
    // One paste of the text into the remembered target, and its final result.
    std::function<QCoro::Task<TargetInsertionResult>(QString text)> insert;
    std::function<void()> requestAccessibilityIfNeeded;
    std::function<QCoro::Task<ReplyTargetReading>()> readTarget;
    // Readies that reading while the draft is written (its text recognition starts slowly
    // the first time); none needs nothing readied.
    std::function<void()> prepareTargetRead;
    // Brings an application back to the front and makes it the paste's target (a request
    // typed in our panel is about the application the user was in); false when it did not
    // come to the front in time. None: nothing is moved.
    std::function<QCoro::Task<bool>(RunningApplication application)> bringToFront;
    std::function<std::optional<AnchorProvider>()> makeOverlayAnchorProvider;
    std::function<void(QString message, QString prompt, std::optional<AnchorProvider> anchor)> showReplyToast;
    // The message is translated where it is shown.
    std::function<void(QString message, QString prompt)> showReplyErrorToast;
    // Where a status says a draft that was not pasted can be copied from.
    KeptTextPlaces places;
    // Keeps a draft that was not pasted, with the status shown, among the texts the user can
    // still copy; none: nothing is kept.
    std::function<void(QString text, QString reason)> keepUndelivered;
    // How long the target may take to be read again before the paste.
    std::chrono::milliseconds targetReadDeadline {2000};
};
