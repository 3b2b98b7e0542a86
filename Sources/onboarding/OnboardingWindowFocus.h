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
// so it runs in the background after every focus change and every question. A look that
// began before the toolkit last reported one of our windows activated is older than that
// activation: until a newer look answers, this process counts as the one in front (on a
// slow machine the look lags the activation, and a key pressed meanwhile is the guide's).
// Nor does a newer look that still names the process in front before the activation: the
// window manager may note the switch only after the toolkit did (Openbox sets its active
// window once its own focus event arrives), so the desktop has not moved yet. For the same
// reason, while the desktop and the toolkit disagree the desktop is looked at again for a
// moment, so a key pressed later is decided on what it says by then.
class OnboardingWindowFocus final : public QObject {
    Q_OBJECT
public:
    using FrontProcessLook = std::function<QCoro::Task<std::optional<qint64>>()>;
    // `frontmostProcess`: looks for the process whose window the desktop has active; empty
    // or none: unknown, and only the toolkit's view counts.
    explicit OnboardingWindowFocus(FrontProcessLook frontmostProcess, QObject* parent = nullptr);

    bool mainWindowFocused();

private:
    void noteActivation();
    void lookAgain();
    QCoro::Task<> look();
    void settle();

    // The front process as the window manager sees it; none: unknown.
    std::optional<qint64> frontProcess() const;

    FrontProcessLook m_frontmostProcess;
    std::optional<qint64> m_front;
    // Counts the toolkit's reports of our activation; which one the last answered look
    // began after.
    quint64 m_activations = 0;
    quint64 m_frontAfter = 0;
    // What the desktop answered before our last activation, and whether a look has
    // answered anything else since.
    std::optional<qint64> m_frontBeforeActivation;
    bool m_frontMovedSinceActivation = true;
    // Looks taken since the last focus change because the desktop disagreed with the toolkit.
    int m_settleLooks = 0;
    bool m_looking = false;
    // A question or a focus change came while a look ran: one more follows it.
    bool m_lookAgain = false;
    QPointer<QWindow> m_lastFocus;
};
