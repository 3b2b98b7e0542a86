/*
 * Keeps a presented flag for a guide that is one static page; restart() and dismiss() both change
 * it through setPresented(), which signals real changes only.
 */
#include "app/OnboardingSeam.h"

#include "app/PlaceholderPage.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"

PlaceholderOnboarding::PlaceholderOnboarding(std::function<bool()> busy, QObject* parent)
    : OnboardingSeam(parent)
    , m_busy(std::move(busy))
{
}

void PlaceholderOnboarding::dismiss(const QString& reason)
{
    // A repeated dismissal leaves the first one's reason in place.
    if (!m_presented)
        return;
    m_lastDismissReason = reason;
    ORVANE_LOG(QStringLiteral("onboarding dismissed reason=") + reason);
    setPresented(false);
}

bool PlaceholderOnboarding::restart()
{
    if (m_busy && m_busy())
        return false;
    ORVANE_LOG(QStringLiteral("onboarding restarted"));
    setPresented(true);
    return true;
}

QWidget* PlaceholderOnboarding::createView()
{
    return new PlaceholderPage(QStringLiteral(L10N_MARK("新手引导")), QStringLiteral(L10N_MARK("新手引导将在后续版本提供。关闭窗口即可结束引导。")));
}

void PlaceholderOnboarding::setPresented(bool presented)
{
    if (m_presented == presented)
        return;
    // Stored before the signal, so a slot that asks isPresented() gets the new value.
    m_presented = presented;
    emit presentedChanged(presented);
}
