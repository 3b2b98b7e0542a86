/*
 * Lays out the guide's navigation buttons, passes their clicks to the coordinator and derives
 * labels and enabled states from the coordinator and the store. The buttons are created without
 * text and the constructor subscribes to no state changes, so the owner has to call refresh() at
 * first and after each change.
 */
#include "onboarding/OnboardingFooter.h"

#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "onboarding/OnboardingButton.h"
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingSymbols.h"
#include "store/AssistantStore.h"
#include "configuration/PlainText.h"

#include <QHBoxLayout>

OnboardingFooter::OnboardingFooter(OnboardingCoordinator& coordinator, AssistantStore& store, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_store(store)
    , m_back(new FeedbackButton(QString(), FeedbackButton::Appearance::plain, this))
    , m_secondary(new FeedbackButton(QString(), FeedbackButton::Appearance::plain, this))
    , m_primary(new OnboardingButton(QString(), true, false, this))
{
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(34, 18, 34, 18);
    row->setSpacing(18);
    m_back->setObjectName(QStringLiteral("onboardingBack"));
    m_secondary->setObjectName(QStringLiteral("onboardingSkip"));
    m_secondary->setSecondary(true);
    m_primary->setObjectName(QStringLiteral("onboardingContinue"));
    row->addWidget(m_back);
    row->addStretch(1);
    row->addWidget(m_secondary);
    row->addWidget(m_primary);
    connect(m_back, &QPushButton::clicked, this, [this] { m_coordinator.back(); });
    connect(m_secondary, &QPushButton::clicked, this, [this] { m_coordinator.skip(); });
    // Ready is read at the click, on every page.
    connect(m_primary, &QPushButton::clicked, this, [this] { m_coordinator.advance(false, permissionsReady()); });
}

bool OnboardingFooter::permissionsReady() const
{
    // Reads the flags held by the store rather than asking the system, so the answer is as recent
    // as the last update of the store.
    return m_store.microphoneAuthorized() && m_store.accessibilityTrusted() && m_store.screenCaptureAuthorized();
}

void OnboardingFooter::refresh(bool requestPending)
{
    const OnboardingStep step = m_coordinator.step();
    const bool onPermissions = step == OnboardingStep::permissions;
    m_back->setVisible(!onPermissions);
    m_back->setText(OnboardingSymbols::glyph(QStringLiteral("arrow.left")) + QLatin1Char(' ') +
                    L10n::text(QStringLiteral("返回")));
    m_back->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("返回上一步"))));
    // One button serves both labels; its click calls skip() either way, and the coordinator
    // decides what that means on the current page.
    m_secondary->setText(onPermissions ? L10n::text(QStringLiteral("稍后设置")) : L10n::text(QStringLiteral("跳过这一步")));
    QString primary = L10n::text(QStringLiteral("继续"));
    if (onPermissions)
        primary = L10n::text(QStringLiteral("开始体验"));
    else if (step == OnboardingStep::translation)
        primary = L10n::text(QStringLiteral("开始使用"));
    m_primary->setText(primary);
    m_primary->updateGeometry();
    // canContinue() is true on the permissions page, so there the flags decide: with microphone
    // and accessibility granted but screen capture not, the button stays disabled while the
    // secondary one remains usable.
    m_primary->setEnabled(m_coordinator.canContinue() && (!onPermissions || permissionsReady()));
    // Disabling the bar disables its children without losing their own setting, so a primary
    // button disabled above stays disabled once the bar is enabled again.
    setEnabled(!m_coordinator.isBusy() && !requestPending);
}
