#pragma once

#include <memory>
#include <optional>

class AccessibilityCaptureWorker;
class ClipboardFocus;
class ClipboardOnlyInserter;
class Pasteboard;
class CorrectionObservation;
class ScreenCaptureService;
class TargetAppInserter;
class TargetAppInserterPort;
class VoiceTextInserter;
struct PlatformServices;
struct RunningApplication;

// How dictated text reaches the target application: the inserter over the accessibility
// tree and the paste keys, with the watch for the user's later corrections; without them
// the text can only be left on the clipboard.
struct InsertionComposition {
    explicit InsertionComposition(const PlatformServices& services);
    ~InsertionComposition();

    // The application the inserter remembered as its target; none without an inserter.
    std::optional<RunningApplication> targetApplication() const;

    // What the voice flow inserts through.
    VoiceTextInserter* flowInserter = nullptr;
    std::unique_ptr<ClipboardFocus> clipboardFocus;
    // The platform's pasteboard, lent the clipboard's keyboard hold while this lives.
    std::shared_ptr<Pasteboard> focusedPasteboard;
    // None without the accessibility tree and the paste keys.
    std::unique_ptr<TargetAppInserter> inserter;
    std::unique_ptr<AccessibilityCaptureWorker> treeWorker;
    std::unique_ptr<ScreenCaptureService> screenCapture;
    std::unique_ptr<CorrectionObservation> correctionObservation;
    std::unique_ptr<TargetAppInserterPort> inserterPort;
    std::unique_ptr<ClipboardOnlyInserter> clipboardInserter;
};
