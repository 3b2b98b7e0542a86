#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class AppLogger;
class MainTimers;
class Pasteboard;

// What the chat views need from the program, handed down from the container to every
// bubble. Main thread.
struct ChatViewServices {
    // Where the copy buttons write.
    Pasteboard* pasteboard = nullptr;
    // Default: the event loop's timers.
    MainTimers* timers = nullptr;
    // Default: the program's logger.
    AppLogger* logger = nullptr;
    // A thumbnail was clicked: the full-screen preview of that file.
    std::function<void(const QUrl&)> openImage;
    // The assistant's voice shortcut as the user should press it here ("Right Ctrl + Space"),
    // or what stands for a key the desktop has not given.
    std::function<QString()> assistantShortcutText;
    // Whether that text is a key to press; empty: it is.
    std::function<bool()> assistantShortcutPressable;
    // The desktop asks for reduced motion: transitions jump to their end. None: it does not.
    std::function<bool()> reduceMotion;

    MainTimers& mainTimers() const;
    void log(const QString& line) const;
};
