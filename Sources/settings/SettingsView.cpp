/*
 * Builds the settings page and keeps it in step with the objects that own the settings. The
 * constructor makes a lasting frame with the scroll area and hot-key card, and build() fills it
 * with a page that is thrown away and made anew when the interface language changes. Controls pass
 * the user's choice to an owner. The preview flags, the hot-key card and an open translation
 * editor belong to the view rather than the page, so they outlast a rebuild. Widgets on the page
 * are held in guarded pointers, which become null when the widgets are deleted.
 */
#include "settings/SettingsView.h"

#include "updates/AppUpdateSettings.h"
#include "updates/AppUpdater.h"
#include "settings/HotKeySettingsCard.h"
#include "onboarding/OnboardingSeam.h"
#include "widgets/PageHeader.h"
#include "settings/PermissionRow.h"
#include "settings/ProcessingAnimationPreviewButton.h"
#include "widgets/SettingsBlocks.h"
#include "widgets/ShellSymbols.h"
#include "settings/TranslationTargetEditor.h"
#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePicker.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "hud/AudioCuePlayer.h"
#include "hud/AudioCuePreferences.h"
#include "hud/ProcessingAnimation.h"
#include "llm/polishing/TranslationPreferences.h"
#include "store/AssistantStore.h"
#include "store/PermissionRefreshButton.h"
#include "configuration/PlainText.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

// Owners are plain pointers and callbacks that may be empty, so each section checks the ones it
// uses. Those that are set must outlive the view.
SettingsView::SettingsView(Owners owners, QWidget* parent)
    : QWidget(parent)
    , m_owners(std::move(owners))
{
    setObjectName(QStringLiteral("settingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    // Lets the content follow the width of the viewport; without it the content would keep its own
    // size and the texts would not wrap to the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setBackgroundRole(QPalette::Base);
    outer->addWidget(scroll);
    auto* inner = new QWidget(scroll);
    auto* innerLayout = new QHBoxLayout(inner);
    innerLayout->setContentsMargins(36, 36, 36, 36);
    auto* columnHolder = new QWidget(inner);
    // Limits the width on large windows: in a viewport of 1200 the side margins leave 1128, but
    // the column stops at 920.
    columnHolder->setMaximumWidth(920);
    m_column = new QVBoxLayout(columnHolder);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(32);
    innerLayout->addWidget(columnHolder, 1, Qt::AlignTop);
    scroll->setWidget(inner);

    // The hot-key card lives as long as the page, so a capture survives a language switch.
    HotKeySettingsCard::Services card;
    card.hotKeys = m_owners.hotKeys;
    card.store = m_owners.store;
    card.capture = m_owners.capture;
    card.deactivationGraceMs = m_owners.deactivationGraceMs;
    card.openDesktopShortcuts = m_owners.openDesktopShortcuts;
    // Made before build(), which places it on the page. It has no parent yet, so until then only
    // this pointer refers to it.
    m_hotKeys = new HotKeySettingsCard(std::move(card));

    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &SettingsView::build);
    // A grant can be changed in the system settings while this application is in the background,
    // so the states are read again whenever it becomes active.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_owners.store)
            m_owners.store->refreshPermissionStates();
    });
    build();
    // Follows build() so that the permission rows are already connected to the store when the
    // refresh reports a change.
    if (m_owners.store)
        m_owners.store->refreshPermissionStates();
}

SettingsView::~SettingsView()
{
    *m_alive = false;
    // Runs while the child widgets still exist, so a completion callback called from here can
    // still redraw the button.
    if (m_owners.stopCuePreview)
        m_owners.stopCuePreview();
    // The card abandons its capture and resumes the hot keys.
    delete m_hotKeys;
}

// Replaces the whole page rather than translating each label in place. Section methods create new
// widgets and overwrite the pointers to the old ones, so those pointers refer to the new page
// afterwards.
void SettingsView::build()
{
    if (m_page) {
        // Takes the card off the old page first; as a child of that page it would be deleted with
        // it.
        if (m_hotKeys)
            m_hotKeys->setParent(nullptr);
        m_page->hide();
        // Losing its parent takes the old page out of m_column at once, so it never shares the
        // column with the new one.
        m_page->setParent(nullptr);
        // Deferred, because the language picker is itself on this page and the change may have
        // started in one of its handlers.
        m_page->deleteLater();
    }
    auto* page = new QWidget;
    m_page = page;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(32);
    QLabel* header = makePageHeader(page);
    header->setText(L10n::text(QStringLiteral("设置")));
    column->addWidget(header);

    auto* keys = new SettingsSection(QStringLiteral(L10N_MARK("快捷键")), QStringLiteral("keyboard"), page);
    if (m_hotKeys) {
        m_hotKeys->setParent(keys);
        // The card is reused, not made anew, so its texts have to be translated again here.
        m_hotKeys->retranslate();
        keys->content()->addWidget(m_hotKeys);
        // setParent() hides a widget, so the card must be shown again after each move.
        m_hotKeys->show();
    }
    column->addWidget(keys);
    column->addWidget(languageSection());
    column->addWidget(personalizationSection());
    column->addWidget(permissionSection());
    column->addWidget(onboardingSection());
    if (m_owners.updater)
        column->addWidget(new AppUpdateSettings(*m_owners.updater, m_owners.appVersion, page));
    column->addStretch(1);
    m_column->addWidget(page);
    page->show();
}

// Without translation preferences only the interface language row is made, and m_translationButton
// stays null.
QWidget* SettingsView::languageSection()
{
    auto* section = new SettingsSection(QStringLiteral(L10N_MARK("语言")), QStringLiteral("globe"));
    section->content()->addWidget(new SettingsPreferenceRow(QStringLiteral(L10N_MARK("界面语言")),
        QStringLiteral(L10N_MARK("选择客户端界面使用的语言。")), new InterfaceLanguagePicker(), section));
    if (!m_owners.translation)
        return section;
    m_translationButton = new FeedbackButton(QString(), FeedbackButton::Appearance::bordered);
    m_translationButton->setObjectName(QStringLiteral("translationTargets"));
    connect(m_translationButton, &QAbstractButton::clicked, this, &SettingsView::openTranslationEditor);
    section->content()->addWidget(new SettingsPreferenceRow(QStringLiteral(L10N_MARK("翻译目标")),
        QStringLiteral(L10N_MARK("在翻译浮窗中选择目标语言，最多添加 10 种。")), m_translationButton, section));
    // Cut in the font the row gives the button.
    renderTranslationButton();
    return section;
}

// Called when the page is built and whenever the editor reports a change. The button check comes
// first because without translation preferences there is neither a button nor a list to read.
void SettingsView::renderTranslationButton()
{
    if (!m_translationButton)
        return;
    QStringList names;
    for (TranslationLanguage language : m_owners.translation->languages())
        names.append(L10n::text(TranslationLanguages::displayName(language)));
    const QString joined = names.join(QStringLiteral(", "));
    const QFontMetrics metrics(m_translationButton->font());
    // Only the names are cut to fit; the pencil is added afterwards so it remains visible however
    // long the list is. The names may take up to 60 pixels less than the control width.
    const QString shown = metrics.elidedText(joined, Qt::ElideRight, SettingsPreferenceRow::controlWidth - 60);
    m_translationButton->setText(shown + QStringLiteral("  ") + ShellSymbols::glyph(QStringLiteral("pencil")));
    // Screen readers get the full list, even where the visible one is cut.
    m_translationButton->setAccessibleName(joined);
    // A list cut short is read whole in the tooltip, above what the button does.
    const QString help = L10n::text(QStringLiteral("编辑翻译目标与原文回显"));
    // Equal strings mean nothing was cut, so the tooltip holds only the help. Otherwise it has the
    // whole list on the first line and the help on the second.
    m_translationButton->setToolTip(PlainText::toolTip(shown == joined ? help : joined + QLatin1Char('\n') + help));
}

// Allows one editor at a time. m_editor becomes null once the closed dialog is deleted, and the
// next call can then open a new one.
void SettingsView::openTranslationEditor()
{
    if (!m_owners.translation || m_editor)
        return;
    // The parent is the view and not the page, so a rebuild leaves an open editor in place.
    auto* editor = new TranslationTargetEditor(*m_owners.translation, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    // The button shows the targets as the preferences now hold them.
    connect(editor, &TranslationTargetEditor::changed, this, &SettingsView::renderTranslationButton);
    // Returns at once, unlike exec(), so the result arrives through the changed signal instead of
    // a return value.
    editor->open();
}

// Leaves out the cue row without cue preferences, and the animation row unless both its
// preferences and a clock are present. The pointers for a row left out stay null.
QWidget* SettingsView::personalizationSection()
{
    auto* section = new SettingsSection(QStringLiteral(L10N_MARK("个性化")), QStringLiteral("paintbrush"));
    if (m_owners.audioCues) {
        auto* control = new QWidget;
        auto* row = new QHBoxLayout(control);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        m_cuePreview = new FeedbackButton(QString(), FeedbackButton::Appearance::bordered, control);
        m_cuePreview->setObjectName(QStringLiteral("cuePreview"));
        m_cuePreview->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("试听录音提示音"))));
        m_cuePreview->setAccessibleName(L10n::text(QStringLiteral("试听录音提示音")));
        // As wide as the wider of its two labels, so it does not jump when it toggles.
        const QFontMetrics metrics(m_cuePreview->font());
        // Both labels are measured in the current language; if they are 30 and 60 wide, the
        // minimum is 60 + 48 = 108.
        m_cuePreview->setMinimumWidth(std::max(metrics.horizontalAdvance(L10n::text(QStringLiteral("试听"))),
                                               metrics.horizontalAdvance(L10n::text(QStringLiteral("停止试听"))))
                                      + 48);
        connect(m_cuePreview, &QAbstractButton::clicked, this, &SettingsView::cuePreviewPressed);
        row->addWidget(m_cuePreview);
        m_cueMenu = new QComboBox(control);
        m_cueMenu->setObjectName(QStringLiteral("cueMenu"));
        m_cueMenu->setAccessibleName(L10n::text(QStringLiteral("录音提示音")));
        // Each item carries its option as a number, so selection depends neither on the translated
        // title nor on the item's position.
        for (AudioCueOption option : AudioCueOptions::allCases())
            m_cueMenu->addItem(L10n::text(AudioCueOptions::title(option)), int(option));
        m_cueMenu->setCurrentIndex(m_cueMenu->findData(int(m_owners.audioCues->selection())));
        // activated fires only for a choice by the user, so setting the index from code does not
        // write back to the preferences.
        connect(m_cueMenu, &QComboBox::activated, this, [this](int index) {
            m_owners.audioCues->select(AudioCueOption(m_cueMenu->itemData(index).toInt()));
        });
        row->addWidget(m_cueMenu);
        row->addStretch(1);
        section->content()->addWidget(new SettingsPreferenceRow(QStringLiteral(L10N_MARK("录音提示音")),
            QStringLiteral(L10N_MARK("选择录音开始和结束时播放的提示音，可先试听。")), control, section));
        SettingsStyle::fitToItems(m_cueMenu);
        m_cueFailure = SettingsStyle::detailLabel(L10n::text(QStringLiteral("试听失败，请重试。")), true, section);
        m_cueFailure->setObjectName(QStringLiteral("cuePreviewFailed"));
        section->content()->addWidget(m_cueFailure);
        // Needs both the button and the failure label, so it comes after the label. It also brings
        // a preview that was running during a rebuild back onto the new button.
        renderCuePreview();
    }
    if (m_owners.animation && m_owners.clock) {
        auto* control = new QWidget;
        auto* row = new QHBoxLayout(control);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        m_animationPreview = new ProcessingAnimationPreviewButton(m_owners.animation->selection(), *m_owners.clock, control);
        row->addWidget(m_animationPreview);
        m_animationMenu = new QComboBox(control);
        m_animationMenu->setObjectName(QStringLiteral("animationMenu"));
        m_animationMenu->setAccessibleName(L10n::text(QStringLiteral("处理动效")));
        for (ProcessingAnimationOption option : ProcessingAnimation::allCases())
            m_animationMenu->addItem(L10n::text(ProcessingAnimation::title(option)), int(option));
        m_animationMenu->setCurrentIndex(m_animationMenu->findData(int(m_owners.animation->selection())));
        connect(m_animationMenu, &QComboBox::activated, this, [this](int index) {
            m_owners.animation->select(ProcessingAnimationOption(m_animationMenu->itemData(index).toInt()));
        });
        // Redraws from the preferences, so a selection made elsewhere shows here too. The receiver
        // is the row's control, so the connection ends when the old page is deleted and rebuilds
        // do not pile up handlers.
        connect(m_owners.animation, &ProcessingAnimationPreferences::selectionChanged, control,
                [this](ProcessingAnimationOption option) {
                    if (m_animationPreview)
                        m_animationPreview->setOption(option);
                    if (m_animationMenu)
                        m_animationMenu->setCurrentIndex(m_animationMenu->findData(int(option)));
                });
        row->addWidget(m_animationMenu);
        row->addStretch(1);
        section->content()->addWidget(new SettingsPreferenceRow(QStringLiteral(L10N_MARK("处理动效")),
            QStringLiteral(L10N_MARK("选择处理时显示的动效，点击预览查看效果。")), control, section));
        SettingsStyle::fitToItems(m_animationMenu);
    }
    return section;
}

// Draws the cue button and failure line from the two preview flags. The button and label are
// created together, so checking the button covers both.
void SettingsView::renderCuePreview()
{
    if (!m_cuePreview)
        return;
    m_cuePreview->setText(L10n::text(m_previewingAudio ? QStringLiteral(L10N_MARK("停止试听")) : QStringLiteral(L10N_MARK("试听"))));
    m_cuePreview->setLeadingPainter(
        ShellSymbols::painter(m_previewingAudio ? QStringLiteral("stop.fill") : QStringLiteral("speaker.wave.2.fill")), 12);
    m_cueFailure->setVisible(m_previewFailed);
}

// One button starts and stops the preview. A press first clears the failure left by an earlier
// try.
void SettingsView::cuePreviewPressed()
{
    m_previewFailed = false;
    if (m_previewingAudio) {
        // Stopping does not clear m_previewingAudio here; that flag is cleared in the completion
        // callback given to previewCue.
        if (m_owners.stopCuePreview)
            m_owners.stopCuePreview();
        renderCuePreview();
        return;
    }
    // Set before the preview starts, so a callback that runs at once has the last word on the
    // flag.
    m_previewingAudio = true;
    renderCuePreview();
    if (!m_owners.previewCue)
        return;
    // The preview can finish after the page is gone; the guarded pointer is then null and the
    // callback does nothing.
    QPointer<SettingsView> self(this);
    m_owners.previewCue([self](bool success) {
        if (!self)
            return;
        self->m_previewingAudio = false;
        self->m_previewFailed = !success;
        self->renderCuePreview();
    });
}

// Without a store the section keeps its heading but has no rows, since each row needs the store by
// reference.
QWidget* SettingsView::permissionSection()
{
    auto* section = new SettingsSection(QStringLiteral(L10N_MARK("系统权限")), QStringLiteral("lock.shield"));
    if (!m_owners.store)
        return section;
    struct Row {
        const char* title;
        SystemPermission permission;
        const char* symbol;
    };
    // The titles stay in source text because PermissionRow translates them itself. A further
    // permission needs an entry here and a case in PermissionRow::isEnabled().
    const Row rows[] = {
        {L10N_MARK("麦克风"), SystemPermission::microphone, "mic.fill"},
        {L10N_MARK("屏幕录制"), SystemPermission::screenCapture, "camera.viewfinder"},
        {L10N_MARK("辅助功能"), SystemPermission::accessibility, "cursorarrow.click"},
    };
    auto* card = new QWidget(section);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    for (const Row& row : rows)
        column->addWidget(new PermissionRow(*m_owners.store, QString::fromUtf8(row.title), row.permission,
                                            QString::fromLatin1(row.symbol), card));
    column->addWidget(new PermissionRefreshButton(*m_owners.store, {}, card), 0, Qt::AlignLeft);
    section->content()->addWidget(card);
    return section;
}

QWidget* SettingsView::onboardingSection()
{
    auto* section = new SettingsSection(QStringLiteral(L10N_MARK("新手引导")), QStringLiteral("sparkles"));
    auto* line = new QWidget(section);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(L10n::text(QStringLiteral("重新体验语音整理、翻译和屏幕问答。")), line);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    row->addStretch(1);
    m_onboardingButton = new FeedbackButton(L10n::text(QStringLiteral("重新体验")), FeedbackButton::Appearance::bordered, line);
    m_onboardingButton->setObjectName(QStringLiteral("replayOnboarding"));
    connect(m_onboardingButton, &QAbstractButton::clicked, this, &SettingsView::replayOnboarding);
    row->addWidget(m_onboardingButton);
    section->content()->addWidget(line);
    return section;
}

// Does nothing without the guide's owner. When restart() returns false, the reason goes to the
// store as source text instead of being shown on this page.
void SettingsView::replayOnboarding()
{
    if (!m_owners.onboarding)
        return;
    if (!m_owners.onboarding->restart() && m_owners.store)
        m_owners.store->setLastCaptureMessage(QStringLiteral(L10N_MARK("请先结束当前语音输入，再打开新手引导。")));
}
