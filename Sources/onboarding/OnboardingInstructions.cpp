/*
 * Builds the practice column once and fills it from the coordinator on every refresh. The
 * constructor creates the widgets and connects the buttons but sets hardly any text, so refresh
 * has to run before the column is shown and again whenever the coordinator's state or the language
 * changes. Control flows back through the cancel button, which calls the coordinator, and through
 * the two help buttons, which call what the constructor was given. The desktop settings error
 * stands apart: its visibility is driven mainly by setDesktopSettingsOpened.
 */
#include "onboarding/OnboardingInstructions.h"

#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "hotkeys/HotKeyManager.h"
#include "onboarding/OnboardingCard.h"
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingSpinner.h"
#include "onboarding/OnboardingStyle.h"
#include "onboarding/OnboardingSymbols.h"
#include "platform/SettingsOpener.h"
#include "configuration/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Makes a plain button in the guide's blue. Its text stays empty because refresh sets it in the
// current language.
FeedbackButton* linkButton(QWidget* parent, int pixels)
{
    auto* button = new FeedbackButton(QString(), FeedbackButton::Appearance::plain, parent);
    button->setFont(OnboardingStyle::font(pixels));
    QPalette palette = button->palette();
    palette.setColor(QPalette::WindowText, OnboardingStyle::blue());
    button->setPalette(palette);
    return button;
}

} // namespace

OnboardingInstructions::OnboardingInstructions(OnboardingCoordinator& coordinator, SettingsOpener* settings,
                                               std::function<void()> editShortcut, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* shortcut = new QHBoxLayout;
    auto* cap = new OnboardingCard(QColor(0, 122, 255, 20), 8, this);
    auto* capLayout = new QHBoxLayout(cap);
    capLayout->setContentsMargins(12, 8, 12, 8);
    m_keyCap = OnboardingStyle::label(17, QFont::DemiBold, Qt::black, false, cap);
    m_keyCap->setObjectName(QStringLiteral("keyCap"));
    capLayout->addWidget(m_keyCap);
    shortcut->addWidget(cap);
    m_pressTwice = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::secondary(), true, this);
    shortcut->addWidget(m_pressTwice, 1);
    column->addLayout(shortcut);

    auto* sampleBox = new OnboardingCard(QColor(0, 0, 0, 9), 14, this);
    auto* sampleLayout = new QVBoxLayout(sampleBox);
    sampleLayout->setContentsMargins(20, 20, 20, 20);
    sampleLayout->setSpacing(10);
    m_sample = OnboardingStyle::label(18, QFont::Medium, Qt::black, true, sampleBox);
    m_sample->setObjectName(QStringLiteral("sampleSentence"));
    sampleLayout->addWidget(m_sample);
    column->addWidget(sampleBox);

    m_hint = OnboardingStyle::label(15, QFont::Medium, OnboardingStyle::blue(), true, this);
    m_hint->setObjectName(QStringLiteral("practiceHint"));
    column->addWidget(m_hint);

    // A container of its own, so that one setVisible call shows or hides the spinner, the text and
    // the cancel button together.
    m_progress = new QWidget(this);
    auto* progress = new QHBoxLayout(m_progress);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    m_spinner = new OnboardingSpinner(m_progress);
    m_progressStatus = OnboardingStyle::label(14, QFont::Normal, Qt::black, true, m_progress);
    m_cancel = linkButton(m_progress, 14);
    m_cancel->setObjectName(QStringLiteral("practiceCancel"));
    // The coordinator is held by reference and must outlive this widget.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_coordinator.cancelOperation(); });
    progress->addWidget(m_spinner);
    progress->addWidget(m_progressStatus, 1);
    progress->addWidget(m_cancel);
    column->addWidget(m_progress);

    m_status = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::secondary(), true, this);
    m_status->setObjectName(QStringLiteral("practiceStatus"));
    column->addWidget(m_status);

    m_error = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::red(), true, this);
    m_error->setObjectName(QStringLiteral("practiceError"));
    // Lets the user select the error text with the mouse and copy it.
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_error);

    m_help = new QWidget(this);
    auto* help = new QHBoxLayout(m_help);
    help->setContentsMargins(0, 0, 0, 0);
    help->setSpacing(15);
    m_editShortcut = linkButton(m_help, 12);
    m_editShortcut->setObjectName(QStringLiteral("editShortcut"));
    m_checkMicrophone = linkButton(m_help, 12);
    m_checkMicrophone->setObjectName(QStringLiteral("checkMicrophone"));
    // The callback is moved into the connection and is called on each click, so it must hold a
    // callable.
    connect(m_editShortcut, &QPushButton::clicked, this, std::move(editShortcut));
    connect(m_checkMicrophone, &QPushButton::clicked, this, [settings] {
        // Where the input device is chosen; the opener's answer changes nothing here.
        if (settings)
            settings->open(SystemPermission::microphone);
    });
    help->addWidget(m_editShortcut);
    help->addWidget(m_checkMicrophone);
    help->addStretch(1);
    column->addWidget(m_help);
    m_desktopSettingsError = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::red(), true, this);
    m_desktopSettingsError->setObjectName(QStringLiteral("desktopSettingsError"));
    // Stays hidden until setDesktopSettingsOpened reports a failure.
    m_desktopSettingsError->hide();
    column->addWidget(m_desktopSettingsError);
    column->addStretch(1);
}

// The texts are only marked for the catalogue here; refresh translates them when it shows them.
// The switch names each step and has no default, so a compiler can warn when a step is added
// without a sentence.
QString OnboardingInstructions::sampleSentence(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::dictation:
        return QStringLiteral(L10N_MARK("明天有三件事，先把方案发给同事，然后约个时间讨论，最后把反馈整理一下。"));
    case OnboardingStep::screen: return QStringLiteral(L10N_MARK("他说啥？"));
    case OnboardingStep::translation: return QStringLiteral(L10N_MARK("周五可以，具体时间我们再确认。"));
    case OnboardingStep::permissions: break;
    }
    return {};
}

void OnboardingInstructions::refresh()
{
    const OnboardingCoordinator& c = m_coordinator;
    const QString key = c.expectedKeyDisplayName();
    const bool busy = c.isBusy();
    m_keyCap->setText(key);
    m_pressTwice->setText(L10n::text(QStringLiteral("按一次开始，再按一次结束")));
    const QString sample = sampleSentence(c.step());
    m_sample->setText(sample.isEmpty() ? QString() : L10n::text(sample));

    // The hint tells which key starts an attempt, so it gives way while the guide is busy.
    m_hint->setVisible(!busy);
    using Kind = HotKeyManager::SessionTrigger::Kind;
    const std::optional<HotKeyManager::SessionTrigger> trigger = c.expectedTrigger();
    QString hint;
    // The cases run from the least usable key to the normal one. A trigger that is waiting,
    // unassigned or without its portal gets the text about the missing key; a command trigger
    // sends the user to the desktop's keyboard settings; anything else, including no trigger at
    // all, names the key to press. That last hint offers another try once the step can be
    // continued.
    if (trigger && (trigger->kind == Kind::waiting || trigger->kind == Kind::unassigned || trigger->kind == Kind::portalGone))
        hint = L10n::text(OnboardingCoordinator::missingKeyText(*trigger));
    else if (trigger && trigger->kind == Kind::command)
        hint = L10n::format(QStringLiteral(L10N_MARK("在桌面的键盘设置中为 {0} 设置快捷键，按下它开始说话")), key);
    else
        hint = c.canContinue() ? L10n::format(QStringLiteral("再按 {0} 重新练习"), key)
                               : L10n::format(QStringLiteral("按 {0} 开始说话"), key);
    m_hint->setText(OnboardingSymbols::glyph(QStringLiteral("keyboard")) + QLatin1Char(' ') + hint);

    // An attempt lasts from holding the recorder to the end of processing. It decides which of two
    // places shows the status: the progress row during the attempt, the plain line below it
    // otherwise.
    const bool attempt = c.isProcessing() || c.ownsRecording();
    const QString status = c.status().isEmpty() ? QString() : L10n::message(c.status());
    m_progress->setVisible(attempt);
    // While the recorder is running and nothing is processed yet, the row keeps its text and
    // cancel button but shows no spinner.
    m_spinner->setVisible(c.isProcessing() || c.isRecorderStarting());
    m_progressStatus->setText(status);
    m_cancel->setText(L10n::text(QStringLiteral("取消")));
    // A finished attempt leaves its status text behind, so this line appears once the progress row
    // is gone. With an empty status neither text shows.
    m_status->setVisible(!attempt && !status.isEmpty());
    m_status->setText(OnboardingSymbols::glyph(c.canContinue() ? QStringLiteral("checkmark.circle") : QStringLiteral("mic")) +
                      QLatin1Char(' ') + status);

    const auto error = c.errorMessage();
    m_error->setVisible(error.has_value());
    m_error->setText(error ? L10n::message(*error) : QString());

    // Disabling the row also disables both buttons in it, so neither the shortcut nor the
    // microphone can be changed from here during an attempt.
    m_help->setEnabled(!busy);
    if (c.desktopAssignsKeys()) {
        // The settings page's button: a key recorded here would be registered nowhere.
        m_editShortcut->setText(L10n::text(QStringLiteral("打开桌面快捷键设置")));
        m_editShortcut->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("这些按键由桌面分配，请在桌面的快捷键设置中更改。"))));
    } else {
        m_editShortcut->setText(L10n::text(QStringLiteral("修改快捷键")));
        m_editShortcut->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("快捷键没有响应时，可以换一个组合"))));
        // The message concerns the desktop's settings only, so it goes when the guide's own editor
        // applies. The other branch leaves it alone, or each refresh would wipe out a failure that
        // was just reported.
        m_desktopSettingsError->hide();
    }
    // Set even while the label is hidden, because setDesktopSettingsOpened changes the visibility
    // and not the text.
    m_desktopSettingsError->setText(L10n::text(QStringLiteral("无法打开桌面的快捷键设置，请在系统设置中打开“快捷键”页面。")));
    m_checkMicrophone->setText(L10n::text(QStringLiteral("检查麦克风")));
    m_checkMicrophone->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("选择正确的输入设备"))));
}

void OnboardingInstructions::setDesktopSettingsOpened(bool opened)
{
    m_desktopSettingsError->setVisible(!opened);
}
