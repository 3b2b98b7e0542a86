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

OnboardingWindowFocus::OnboardingWindowFocus(std::function<std::optional<qint64>()> frontmostProcess, QObject* parent)
    : QObject(parent)
    , m_frontmostProcess(std::move(frontmostProcess))
    , m_lastFocus(QGuiApplication::focusWindow())
{
    if (!qGuiApp)
        return;
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window)
            m_lastFocus = window;
    });
}

bool OnboardingWindowFocus::mainWindowFocused() const
{
    // The window manager's view comes first: the toolkit notices a window switch a moment
    // late, and a key pressed meanwhile belongs to the application now in front.
    const std::optional<qint64> front = m_frontmostProcess ? m_frontmostProcess() : std::nullopt;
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
