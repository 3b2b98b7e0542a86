#pragma once

#include <QCoro/QCoroTask>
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
// The front process is the answer of the last look: a look may wait on other applications,
// so it runs in the background after every focus change and every question.
class OnboardingWindowFocus final : public QObject {
    Q_OBJECT
public:
    using FrontProcessLook = std::function<QCoro::Task<std::optional<qint64>>()>;
    // `frontmostProcess`: looks for the process whose window the desktop has active; empty
    // or none: unknown, and only the toolkit's view counts.
    explicit OnboardingWindowFocus(FrontProcessLook frontmostProcess, QObject* parent = nullptr);

    bool mainWindowFocused();

private:
    void lookAgain();
    QCoro::Task<> look();

    FrontProcessLook m_frontmostProcess;
    std::optional<qint64> m_front;
    bool m_looking = false;
    // A question or a focus change came while a look ran: one more follows it.
    bool m_lookAgain = false;
    QPointer<QWindow> m_lastFocus;
};
