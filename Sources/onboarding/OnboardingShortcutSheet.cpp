/*
 * Runs a window-modal dialog that takes one new key combination and hands it to the coordinator.
 * Showing it opens an editing session with beginShortcutEditing; hiding, finishing or destroying
 * it closes that session through endEditing, and m_editing keeps the two coordinator calls paired.
 * A combination from the capture control arrives in captured, which either closes the dialog or
 * stores an error text. The dialog's own labels are filled in retranslate, so a language change
 * can redraw them while it is open.
 */
#include "onboarding/OnboardingShortcutSheet.h"

#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "hotkeys/HotKeyAction.h"
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingStyle.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

OnboardingShortcutSheet::OnboardingShortcutSheet(OnboardingCoordinator& coordinator,
                                                 const OnboardingViewServices::CaptureFactory& makeCapture,
                                                 InterfaceLanguagePreferences& language, QWidget* parent)
    : QDialog(parent, Qt::Sheet)
    , m_coordinator(coordinator)
{
    setObjectName(QStringLiteral("onboardingShortcutSheet"));
    setWindowModality(Qt::WindowModal);
    OnboardingStyle::applyLightPalette(*this);
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    m_heading = OnboardingStyle::label(15, QFont::DemiBold, Qt::black, true, this);
    m_prompt = OnboardingStyle::label(13, QFont::Normal, OnboardingStyle::secondary(), true, this);
    column->addWidget(m_heading);
    column->addWidget(m_prompt);
    if (makeCapture) {
        // The callback holds a guarded pointer, so a binding reported after the sheet is gone is
        // dropped.
        QPointer<OnboardingShortcutSheet> self(this);
        m_capture = makeCapture(this, [self](const HotKeyBinding& binding) {
            if (self)
                self->captured(binding);
        });
    }
    if (m_capture) {
        m_capture->setFixedHeight(50);
        column->addWidget(m_capture);
    }
    m_error = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::red(), true, this);
    m_error->setObjectName(QStringLiteral("shortcutError"));
    column->addWidget(m_error);
    m_cancel = new FeedbackButton(QString(), FeedbackButton::Appearance::bordered, this);
    m_cancel->setObjectName(QStringLiteral("shortcutCancel"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(m_cancel, 0, Qt::AlignLeft);
    connect(&language, &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &OnboardingShortcutSheet::retranslate);
    // Closing by accept or reject also hides the sheet, so endEditing can run twice; the second
    // run returns at its m_editing check.
    connect(this, &QDialog::finished, this, &OnboardingShortcutSheet::endEditing);
    retranslate();
}

// Covers deletion while the sheet is still shown: once this destructor has run, a hide event no
// longer reaches this class's hideEvent.
OnboardingShortcutSheet::~OnboardingShortcutSheet()
{
    endEditing();
}

void OnboardingShortcutSheet::showEvent(QShowEvent* event)
{
    // A window can get further show events without having ended its session, so the flag lets one
    // session begin just once.
    if (!m_editing) {
        m_editing = true;
        m_shortcutError.reset();
        retranslate();
        m_coordinator.beginShortcutEditing();
    }
    if (m_capture)
        m_capture->setFocus();
    QDialog::showEvent(event);
}

void OnboardingShortcutSheet::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    endEditing();
}

void OnboardingShortcutSheet::endEditing()
{
    if (!m_editing)
        return;
    // Cleared before the coordinator is told, so a nested call finds the session already ended.
    m_editing = false;
    m_coordinator.endShortcutEditing();
}

void OnboardingShortcutSheet::captured(const HotKeyBinding& binding)
{
    if (!m_editing)
        return;
    if (m_coordinator.saveShortcut(binding)) {
        accept();
        return;
    }
    // Kept untranslated, so retranslate can render the same error again in another language.
    m_shortcutError = QStringLiteral(L10N_MARK("这个快捷键不可用或与其他功能重复，请换一个。"));
    retranslate();
}

void OnboardingShortcutSheet::retranslate()
{
    const auto action = m_coordinator.expectedAction();
    m_heading->setText(action ? L10n::format(QStringLiteral("修改{0}快捷键"), L10n::text(hotKeyActionTitle(*action)))
                              : QString());
    m_prompt->setText(L10n::text(QStringLiteral("按下想使用的按键组合。")));
    m_error->setVisible(m_shortcutError.has_value());
    m_error->setText(m_shortcutError ? L10n::text(*m_shortcutError) : QString());
    m_cancel->setText(L10n::text(QStringLiteral("取消")));
    m_cancel->updateGeometry();
    setWindowTitle(m_heading->text());
}
