#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <optional>

// Whether the guide's window has the keyboard: the application is active and its active
// window is the main window. The desktop's front process, when known, decides first: the
// toolkit learns of a switch to another application a moment late. And while a global hot
// key is held, our own key grab takes the keyboard from every window on X11 (the toolkit
// then reports no active window) though the window manager keeps the window active: the
// window that was active last then counts while this process is in front.
class OnboardingWindowFocus final : public QObject {
    Q_OBJECT
public:
    // `frontmostProcess`: the process whose window the desktop has active; empty or none:
    // unknown, and only the toolkit's view counts.
    explicit OnboardingWindowFocus(std::function<std::optional<qint64>()> frontmostProcess, QObject* parent = nullptr);

    bool mainWindowFocused() const;

private:
    std::function<std::optional<qint64>()> m_frontmostProcess;
    QPointer<QWindow> m_lastFocus;
};
