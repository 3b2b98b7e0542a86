/*
 * Carries a capture's pictures, times and stop reason back to whoever asked for it. The stop
 * reason travels as plain text, and the shared constants fix one spelling for each value. A fresh
 * object has automatic mode, no pictures, an empty reason and invalid times until they are filled
 * in.
 */
#pragma once

#include "platform/screen/ScreenCaptureRequestRules.h"
#include "screen/CapturedScreenshot.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What a capture produced: the first or seed screenshot, then every new one in order.
struct ScreenCaptureResponse {
    ScreenCaptureMode mode = ScreenCaptureMode::automatic;
    QList<CapturedScreenshot> screenshots;
    // One of the stop reasons below.
    QString stopReason;
    QDateTime startedAt;
    QDateTime completedAt;

    // Gives the first screenshot's file path as it stands, without a URL scheme, or nothing when
    // the list is empty.
    std::optional<QString> primaryScreenshotURL() const
    {
        if (screenshots.isEmpty())
            return std::nullopt;
        return screenshots.first().filePath;
    }

    // Being inline, these can be defined in the header without a duplicate definition in each file
    // that includes it.
    static inline const QString singleFrame = QStringLiteral("single_frame");
    static inline const QString maxFramesReached = QStringLiteral("max_frames_reached");
    static inline const QString maxDurationReached = QStringLiteral("max_duration_reached");
    static inline const QString recordingCompleted = QStringLiteral("recording_completed");
    static inline const QString visualIdleTimeout = QStringLiteral("visual_idle_timeout");
    static inline const QString noVisualMovement = QStringLiteral("no_visual_movement");
    static inline const QString stableAfterScroll = QStringLiteral("stable_after_scroll");
    static inline const QString stableWithoutChange = QStringLiteral("stable_without_change");
    static inline const QString captureError = QStringLiteral("capture_error");
    static inline const QString partialCaptureError = QStringLiteral("partial_capture_error");
    static inline const QString noScrollDetected = QStringLiteral("no_scroll_detected");
};
