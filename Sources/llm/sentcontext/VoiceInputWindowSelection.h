#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

// One window of the target application.
struct VoiceInputWindowCandidate {
    int number = 0;
    std::optional<QString> title;
    // In screen points.
    std::optional<QRectF> frame;
};

// Which of an application's windows holds the focused input.
namespace VoiceInputWindowSelection {

// The candidate matching the focused window's frame (within 2 points on each measure),
// then its exact title; without a focused window only a sole candidate. None when the
// choice stays open.
std::optional<int> number(const QList<VoiceInputWindowCandidate>& candidates, const std::optional<QString>& focusedTitle,
                          const std::optional<QRectF>& focusedFrame, bool hasFocusedWindow);

} // namespace VoiceInputWindowSelection
