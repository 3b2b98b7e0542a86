#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class AppLogger;
class AssistantStore;
class CaptureVoiceInput;
class LocalScreenshotCache;
class Pasteboard;

// What the capture page works with; every reference outlives the page.
struct CaptureServices {
    AssistantStore& store;
    CaptureVoiceInput& voice;
    Pasteboard& pasteboard;
    AppLogger& logger;
    LocalScreenshotCache& screenshots;
    // The name of the voice-input hot key's first binding ("Fn"), read when drawn.
    std::function<QString()> voiceKeyName;
    // One assistant turn for a typed request (the assistant section's send); may be empty.
    std::function<QCoro::Task<>(QString prompt, QList<QUrl> screenshotURLs)> submitAssistantTurn;
};
