/*
 * An abstract interface through which a caller can ask whether the guide is showing, busy or
 * holding the recorder, and can pass it key presses and recording events.
 */
#pragma once

#include "hotkeys/HotKeyAction.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The first-run guide, which may take over the hot keys and the recorder.
class OnboardingGate {
public:
    virtual ~OnboardingGate() = default;
    virtual bool isPresented() const = 0;
    virtual bool routesHotKeysToPractice() const = 0;
    virtual bool ownsRecording() const = 0;
    // Empty when no action is expected; test it before reading the value.
    virtual std::optional<HotKeyAction> expectedAction() const = 0;
    virtual bool isBusy() const = 0;
    virtual void handleHotKey(HotKeyAction action, const QDateTime& triggeredAt, bool isGestureHandoff) = 0;
    virtual void prepareRecording(HotKeyAction action, const QDateTime& triggeredAt) = 0;
    virtual bool cancelPreparedRecording(const QString& reason) = 0;
    virtual void finishRecording() = 0;
    virtual void recordingStarted() = 0;
    virtual void recordingFailed(const QString& message) = 0;
};
