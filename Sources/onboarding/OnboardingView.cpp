/*
 * Assembles the guide's page and keeps it in step with the coordinator. The constructor builds the
 * widgets once; afterwards signals from the coordinator, the store, the hot keys and the language
 * lead to refresh, which shows, hides and fills the parts for the current step. User actions go
 * the other way, through requestPermission and openShortcutEditor. Permissions are polled by a
 * timer that lives while the view is shown, and are read again when the application becomes
 * active. The view's own short-lived state sits in m_state, and at most one shortcut sheet is
 * tracked in m_sheet.
 */
#include "onboarding/OnboardingView.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "hotkeys/HotKeyManager.h"
#include "onboarding/OnboardingCard.h"
#include "onboarding/OnboardingChatCard.h"
#include "onboarding/OnboardingCoordinator.h"
#include "onboarding/OnboardingFooter.h"
#include "onboarding/OnboardingHeader.h"
#include "onboarding/OnboardingInstructions.h"
#include "onboarding/OnboardingPermissionPreview.h"
#include "onboarding/OnboardingPermissionsPage.h"
#include "onboarding/OnboardingResultPreview.h"
#include "onboarding/OnboardingShortcutSheet.h"
#include "platform/SettingsOpener.h"
#include "onboarding/OnboardingStyle.h"
#include "platform/MainTimers.h"
#include "store/AssistantStore.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A column's content in its scroll area. Its wrapped texts would ask for the height they
// need at their narrowest, far more than at the column's width, and the scroll area
// would then show a bar over empty space: the height that counts is the one for the
// width it gets.
class ColumnContent : public QWidget {
public:
    using QWidget::QWidget;

    // The width hint is kept, while the zero height leaves the scroll area to use the layout's
    // height for the actual width.
    QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), 0}; }
};

// The right column's backdrop: light blue at the top left to light sand at the bottom right.
class PreviewBackdrop final : public ColumnContent {
public:
    using ColumnContent::ColumnContent;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.91f, 0.94f, 0.97f));
        gradient.setColorAt(1, QColor::fromRgbF(0.96f, 0.96f, 0.93f));
        painter.fillRect(rect(), gradient);
    }
};

// Wraps a finished column in a vertical scroll area. The content needs its layout before this
// call, because QScrollArea does not show a widget properly if its layout is added later.
QScrollArea* column(QWidget* content, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Ignoring the width hint lets the two equally stretched columns split the page evenly,
    // however wide their contents would like to be.
    area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns the content's background filling on.
    content->setAutoFillBackground(false);
    return area;
}

} // namespace

OnboardingView::OnboardingView(OnboardingCoordinator& coordinator, OnboardingViewServices services, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("onboardingView"));
    // Null timers and language get defaults here, so later code uses both without checks. The hot
    // keys and the settings opener stay optional and are tested at each use.
    if (!m_services.timers)
        m_services.timers = &MainTimers::eventLoop();
    if (!m_services.language)
        m_services.language = &InterfaceLanguagePreferences::shared();
    // The store has no fallback and is dereferenced at once, so the caller must supply it.
    AssistantStore& store = *m_services.store;
    OnboardingStyle::applyLightPalette(*this);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    m_header = new OnboardingHeader(this);
    frame->addWidget(m_header);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(0);
    auto* left = new ColumnContent;
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(34, 34, 34, 34);
    leftColumn->setSpacing(22);
    m_title = OnboardingStyle::label(32, QFont::DemiBold, Qt::black, true, left);
    m_title->setObjectName(QStringLiteral("onboardingTitle"));
    m_subtitle = OnboardingStyle::label(15, QFont::Normal, OnboardingStyle::secondary(), true, left);
    m_subtitle->setObjectName(QStringLiteral("onboardingSubtitle"));
    leftColumn->addWidget(m_title);
    leftColumn->addWidget(m_subtitle);
    // The page reports back through three callbacks: the opened guide is recorded in m_state, a
    // request goes to requestPermission, and the last one has the event taps checked if there is a
    // hot-key manager.
    m_permissions = new OnboardingPermissionsPage(
        store, m_state, [this](SystemPermission permission) { m_state.expandedPermission = permission; },
        [this](SystemPermission permission) { requestPermission(permission); },
        [this] {
            if (m_services.hotKeys)
                m_services.hotKeys->ensureEventTapsAreHealthy(QStringLiteral("onboardingManualRefresh"));
        },
        left);
    leftColumn->addWidget(m_permissions);
    m_instructions = new OnboardingInstructions(m_coordinator, m_services.settingsOpener, [this] { openShortcutEditor(); }, left);
    leftColumn->addWidget(m_instructions);
    leftColumn->addStretch(1);
    QScrollArea* leftArea = column(left, this);
    leftArea->setObjectName(QStringLiteral("onboardingLeftColumn"));

    auto* right = new PreviewBackdrop;
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(34, 34, 34, 34);
    rightColumn->setSpacing(22);
    auto* previewCard = new OnboardingCard(Qt::white, 20, right);
    previewCard->addShadow();
    auto* previewLayout = new QVBoxLayout(previewCard);
    previewLayout->setContentsMargins(28, 28, 28, 28);
    m_preview = new OnboardingPermissionPreview(previewCard);
    previewLayout->addWidget(m_preview);
    m_previewCard = previewCard;
    rightColumn->addWidget(previewCard);
    m_result = new OnboardingResultPreview(m_coordinator, m_services.language, right);
    rightColumn->addWidget(m_result);
    m_chat = new OnboardingChatCard(m_coordinator, m_services.language, right);
    rightColumn->addWidget(m_chat);
    rightColumn->addStretch(1);
    QScrollArea* rightArea = column(right, this);
    rightArea->setObjectName(QStringLiteral("onboardingRightColumn"));
    right->setAutoFillBackground(false);

    columns->addWidget(leftArea, 1);
    columns->addWidget(rightArea, 1);
    frame->addLayout(columns, 1);
    m_footer = new OnboardingFooter(m_coordinator, store, this);
    frame->addWidget(m_footer);

    connect(&m_coordinator, &OnboardingCoordinator::changed, this, &OnboardingView::refresh);
    connect(&store, &AssistantStore::permissionStatesChanged, this, &OnboardingView::refresh);
    connect(&store, &AssistantStore::permissionGuidanceChanged, this, &OnboardingView::refresh);
    if (m_services.hotKeys) {
        connect(m_services.hotKeys, &HotKeyManager::configuredBindingsChanged, this, &OnboardingView::refresh);
        connect(m_services.hotKeys, &HotKeyManager::desktopKeysChanged, this, &OnboardingView::refresh);
    }
    // The permission preview is not touched by refresh, so its texts are renewed separately here.
    connect(m_services.language, &InterfaceLanguagePreferences::resolvedLanguageChanged, this, [this] {
        m_preview->retranslate();
        refresh();
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &OnboardingView::applicationStateChanged);
    // Fills the page for the current step without waiting for a first signal.
    refresh();
}

// Deleting the sheet here, before QWidget's own child clean-up, lets it go while this view's
// members still exist. With no sheet open the pointer is null and the delete does nothing.
OnboardingView::~OnboardingView()
{
    // The sheet ends its hot-key pause as it goes.
    delete m_sheet.data();
}

QString OnboardingView::title(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::permissions: return QStringLiteral(L10N_MARK("让 Vocari 听见你，\n也看懂屏幕"));
    case OnboardingStep::dictation: return QStringLiteral(L10N_MARK("说出来，\n自动整理好"));
    case OnboardingStep::screen: return QStringLiteral(L10N_MARK("看不懂，\n就问 Vocari"));
    // Leaves the switch for the final return, which also gives any value outside the enumerators a
    // title.
    case OnboardingStep::translation: break;
    }
    return QStringLiteral(L10N_MARK("用中文回复，\n翻译成英语"));
}

QString OnboardingView::subtitle(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::permissions: return QStringLiteral(L10N_MARK("开启这三项权限，就能开始体验。"));
    case OnboardingStep::screen: return QStringLiteral(L10N_MARK("问一句“他说啥”，读懂消息。"));
    case OnboardingStep::translation: return QStringLiteral(L10N_MARK("读懂他的意思后，说出你想回复的话。"));
    // This step has no subtitle; refresh hides the label when it gets the empty text.
    case OnboardingStep::dictation: break;
    }
    return {};
}

// Recomputes the page from the coordinator and m_state instead of tracking what changed, so any
// signal can call it, in any order and repeatedly.
void OnboardingView::refresh()
{
    const OnboardingStep step = m_coordinator.step();
    const bool onPermissions = step == OnboardingStep::permissions;
    m_header->refresh(m_coordinator.progress());
    m_title->setText(L10n::text(title(step)));
    const QString sub = subtitle(step);
    m_subtitle->setVisible(!sub.isEmpty());
    m_subtitle->setText(sub.isEmpty() ? QString() : L10n::text(sub));
    m_permissions->setVisible(onPermissions);
    m_instructions->setVisible(!onPermissions);
    m_previewCard->setVisible(onPermissions);
    // Dictation and screen practice share the result preview; translation uses the chat card
    // instead.
    m_result->setVisible(step == OnboardingStep::dictation || step == OnboardingStep::screen);
    m_chat->setVisible(step == OnboardingStep::translation);
    if (onPermissions)
        m_permissions->refresh(m_coordinator.status());
    else
        m_instructions->refresh();
    // The result and chat cards are refreshed even while hidden, unlike the left column, where
    // just the visible part is.
    m_result->refresh();
    m_chat->refresh();
    m_footer->refresh(m_state.permissionRequest.has_value());
}

// Marks the request in m_state and refreshes before asking the store, so the pages already know of
// it when the request starts. After the pause the mark is removed whatever the user answered, and
// the permissions are read again.
void OnboardingView::requestPermission(SystemPermission permission)
{
    m_state.permissionRequest = permission;
    refresh();
    m_services.store->requestSystemPermission(permission);
    m_services.timers->after(std::chrono::milliseconds(requestPauseMs), this, [this] {
        m_state.permissionRequest.reset();
        refresh();
        m_coordinator.refreshPermissions();
    });
}

void OnboardingView::openShortcutEditor()
{
    // A second click while a sheet is open, or a step without a key to practise, changes nothing.
    if (m_sheet || !m_coordinator.expectedAction())
        return;
    // When the desktop assigns the keys, no sheet is made. The instructions are told whether the
    // settings opened, and without an opener they are told false right away.
    if (m_coordinator.desktopAssignsKeys()) {
        if (!m_services.settingsOpener) {
            m_instructions->setDesktopSettingsOpened(false);
            return;
        }
        // The desktop may answer after the guide was closed.
        const QPointer<OnboardingInstructions> instructions(m_instructions);
        m_services.settingsOpener->openShortcuts([instructions](bool opened) {
            if (instructions)
                instructions->setDesktopSettingsOpened(opened);
        });
        return;
    }
    auto* sheet = new OnboardingShortcutSheet(m_coordinator, m_services.makeShortcutCapture, *m_services.language, this);
    m_sheet = sheet;
    // The pointer is cleared at once so the editor can be opened again, and the comparison
    // protects a newer sheet from being forgotten. Deletion is deferred because the sheet is still
    // emitting this signal.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet)
            m_sheet.clear();
        sheet->deleteLater();
    });
    // open returns immediately, so the outcome arrives through finished.
    sheet->open();
}

OnboardingShortcutSheet* OnboardingView::shortcutSheet() const
{
    return m_sheet;
}

// A supplied check takes precedence over Qt's application state.
bool OnboardingView::applicationActive() const
{
    if (m_services.applicationActive)
        return m_services.applicationActive();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// The timer runs on every step while the view is shown, so the conditions are tested at each tick;
// on the practice pages a tick does nothing.
void OnboardingView::tick()
{
    if (m_coordinator.isPresented() && m_coordinator.step() == OnboardingStep::permissions && applicationActive())
        m_coordinator.refreshPermissions();
}

// Reads the permissions as soon as the user comes back, for instance from the system settings,
// without waiting up to 2 s for a tick. It also covers the practice pages, where ticks do no
// reading.
void OnboardingView::applicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive || !isVisible())
        return;
    m_coordinator.refreshPermissions();
    if (m_services.hotKeys)
        m_services.hotKeys->ensureEventTapsAreHealthy(QStringLiteral("onboardingPermissionReturn"));
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // An existing timer means the view is already being polled, so a repeated show event does not
    // start another. The direct read comes first because the first tick is a full interval away.
    if (!m_timer) {
        m_coordinator.refreshPermissions();
        m_timer = m_services.timers->every(std::chrono::milliseconds(refreshIntervalMs), std::chrono::milliseconds(0),
                                           [this] { tick(); });
    }
}

void OnboardingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Emptying the pointer also lets the next show event read at once and start a new timer.
    m_timer.reset();
}
