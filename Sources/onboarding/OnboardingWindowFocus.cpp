#include "onboarding/OnboardingWindowFocus.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {

const QString mainWindowName = QStringLiteral("zenu.mainWindow");

// How long, and how often, the desktop is looked at again while it disagrees with the toolkit.
constexpr std::chrono::milliseconds settleLookGap(100);
constexpr int settleLookLimit = 20;

bool isMainWindow(const QWidget* widget)
{
    return widget && widget->objectName() == mainWindowName;
}

} // namespace

OnboardingWindowFocus::OnboardingWindowFocus(FrontProcessLook frontmostProcess, QObject* parent)
    : QObject(parent)
    , m_frontmostProcess(std::move(frontmostProcess))
    , m_lastFocus(QGuiApplication::focusWindow())
{
    if (!qGuiApp)
        return;
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window) {
            m_lastFocus = window;
            noteActivation();
        }
        m_settleLooks = 0;
        lookAgain();
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            noteActivation();
        m_settleLooks = 0;
        lookAgain();
    });
    lookAgain();
}

void OnboardingWindowFocus::noteActivation()
{
    ++m_activations;
    m_frontBeforeActivation = m_front;
    m_frontMovedSinceActivation = false;
}

void OnboardingWindowFocus::lookAgain()
{
    if (!m_frontmostProcess)
        return;
    if (m_looking) {
        m_lookAgain = true;
        return;
    }
    look();
}

QCoro::Task<> OnboardingWindowFocus::look()
{
    QPointer<OnboardingWindowFocus> self(this);
    m_looking = true;
    do {
        m_lookAgain = false;
        const quint64 activations = m_activations;
        auto looking = m_frontmostProcess();
        const std::optional<qint64> front = co_await std::move(looking);
        if (!self)
            co_return;
        m_front = front;
        m_frontAfter = activations;
        if (front != m_frontBeforeActivation)
            m_frontMovedSinceActivation = true;
    } while (m_lookAgain);
    m_looking = false;
    settle();
}

void OnboardingWindowFocus::settle()
{
    // The window manager may note a switch after the toolkit did: while the desktop names a
    // front process the toolkit disagrees with, it is looked at again for a moment, so a key
    // pressed later is decided on what the desktop says by then.
    if (!m_front || m_settleLooks >= settleLookLimit)
        return;
    const bool oursByDesktop = *m_front == QCoreApplication::applicationPid();
    const bool oursByToolkit = QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (oursByDesktop == oursByToolkit)
        return;
    ++m_settleLooks;
    QTimer::singleShot(settleLookGap, this, [this] { lookAgain(); });
}

std::optional<qint64> OnboardingWindowFocus::frontProcess() const
{
    if (m_frontmostProcess && (m_frontAfter < m_activations || !m_frontMovedSinceActivation))
        return QCoreApplication::applicationPid();
    return m_front;
}

bool OnboardingWindowFocus::mainWindowFocused()
{
    // The window manager's view comes first: the toolkit notices a window switch a moment
    // late, and a key pressed meanwhile belongs to the application now in front.
    const std::optional<qint64> front = frontProcess();
    lookAgain();
    if (front && *front != QCoreApplication::applicationPid())
        return false;
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        return isMainWindow(QApplication::activeWindow());
    if (QGuiApplication::focusWindow() || !m_lastFocus || !front)
        return false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() == m_lastFocus)
            return isMainWindow(widget) && widget->isVisible();
    }
    return false;
}
