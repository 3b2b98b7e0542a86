#pragma once

#include "model/context/AccessibilityTreeNode.h"
#include "model/context/AccessibilityTreeSnapshot.h"
#include "platform/AccessibilityService.h"
#include "platform/RunningApplications.h"

#include <QRectF>

#include <optional>

// Finds a chat application's message composer in a snapshot of its accessibility tree,
// for fields whose focused element cannot be read directly: an editable text low in the
// window and wide, whose text is not a placeholder. Stateless.
namespace ChatComposerLocator {

struct AXTreeComposerCandidate {
    QString text;
    std::optional<QRectF> frame;
    int score = 0;
};

// "x=.. y=.. w=.. h=.." as the tree reader writes frames; none unless all four read and
// the size is positive.
std::optional<QRectF> rectFromFrameDescription(const std::optional<QString>& text);
// The application's focused, main or first window with a readable frame. Blocking.
std::optional<QRectF> focusedWindowRect(AccessibilityService& service, const RunningApplication& application);
std::optional<AXTreeComposerCandidate> composerCandidate(const AccessibilityTreeNode& node, const std::optional<QRectF>& rootFrame);
// The best-scoring node, the first met among equals. Reads the window's frame through
// `service` only when the snapshot's root has none, so it blocks: off the main thread.
std::optional<AXTreeComposerCandidate> composerCandidateFromAXTree(
    AccessibilityService& service, const AccessibilityTreeSnapshot& snapshot, const RunningApplication& application);

} // namespace ChatComposerLocator
