#include "onboarding/OnboardingWindowFocus.h"

#include <QApplication>
#include <QWidget>

namespace {

const QString mainWindowName = QStringLiteral("zenu.mainWindow");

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
        lookAgain();
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            noteActivation();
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
