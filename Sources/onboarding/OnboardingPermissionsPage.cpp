/*
 * Builds one card per permission and keeps the cards in step with the store and the view state.
 * The store says which permissions are on and gives the guidance texts; the view state says which
 * guide is open and which request is pending. A click changes nothing in the cards directly: it
 * runs the callbacks, and the result appears at the next refresh. The owner therefore has to call
 * refresh after changing the state. Rows are built in one fixed order and later found again by
 * their permission.
 */
#include "onboarding/OnboardingPermissionsPage.h"

#include "configuration/L10n.h"
#include "onboarding/OnboardingButton.h"
#include "onboarding/OnboardingCard.h"
#include "onboarding/OnboardingStyle.h"
#include "onboarding/OnboardingSymbols.h"
#include "store/AssistantStore.h"
#include "store/PermissionRefreshButton.h"
#include "platform/PlatformServices.h"
#include "configuration/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The parts of a row that depend on the permission; the title comes from SystemPermissions
// instead.
struct RowText {
    const char* icon;
    QString detail;
};

// Screen capture leaves the switch and takes the final return, so the function has a result on
// every path.
RowText rowText(SystemPermission permission)
{
    switch (permission) {
    case SystemPermission::microphone:
        return {"mic", QStringLiteral(L10N_MARK("把你说的话转成文字。"))};
    case SystemPermission::accessibility:
        return {"keyboard", QStringLiteral(L10N_MARK("使用快捷键，把文字填入输入框。"))};
    case SystemPermission::screenCapture:
        break;
    }
    return {"rectangle.dashed", QStringLiteral(L10N_MARK("读懂屏幕，帮你翻译、解释和回复。"))};
}

// What to do on this desktop; none for the microphone, whose line says it all.
QString guideText(SystemPermission permission)
{
    switch (permission) {
    case SystemPermission::accessibility:
        if (PlatformServices::isWaylandSession())
            return QStringLiteral(L10N_MARK("开启辅助技术（无障碍总线）；粘贴通过桌面的远程桌面门户（RemoteDesktop portal）进行，首次粘贴时在桌面弹出的对话框中允许。"));
        return QStringLiteral(L10N_MARK("打开辅助功能里的“辅助技术”开关（无障碍总线），并确认 X 服务器支持 XTEST。"));
    case SystemPermission::screenCapture:
        if (PlatformServices::isWaylandSession())
            return QStringLiteral(L10N_MARK("屏幕录制通过桌面的截图门户（Screenshot portal）进行：请在提供它的桌面（KDE Plasma、GNOME）中使用，首次截图时在桌面弹出的对话框中允许。"));
        return QStringLiteral(L10N_MARK("屏幕录制需要 X11 图形会话：请在 X11 会话（非 Wayland）中使用 Vocari。"));
    case SystemPermission::microphone:
        break;
    }
    return {};
}

// The line that opens the guide. For the microphone it is the whole instruction; for the others it
// leads into the longer text below it.
QString guideLine(SystemPermission permission)
{
    return permission == SystemPermission::microphone ? QStringLiteral(L10N_MARK("在声音设置中选择可用的输入设备。"))
                                                      : QStringLiteral(L10N_MARK("在系统设置中："));
}

} // namespace

// The store and the state are kept by reference, so both must outlive the page. The state is read
// again at each refresh, which is how a change made by the owner reaches the page.
OnboardingPermissionsPage::OnboardingPermissionsPage(AssistantStore& store, const OnboardingViewState& state,
                                                     std::function<void(SystemPermission)> expand,
                                                     std::function<void(SystemPermission)> request,
                                                     std::function<void()> refreshed, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_state(state)
    , m_expand(std::move(expand))
    , m_request(std::move(request))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The order and the block array both have three entries, so each index fills one block and
    // none stays empty.
    for (std::size_t i = 0; i < order().size(); ++i) {
        m_blocks[i] = makeBlock(order()[i], this);
        column->addWidget(m_blocks[i].card);
    }
    // A practice key pressed here starts nothing: the page says so rather than stay silent.
    m_status = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::secondary(), true, this);
    m_status->setObjectName(QStringLiteral("permissionsStatus"));
    column->addWidget(m_status);
    m_refresh = new PermissionRefreshButton(store, std::move(refreshed), this);
    column->addWidget(m_refresh, 0, Qt::AlignLeft);
    // Gives the cards their first texts and visibility. It has to come last, because refresh uses
    // the blocks, the status line and the refresh button.
    refresh({});
}

const std::array<SystemPermission, 3>& OnboardingPermissionsPage::order()
{
    static const std::array<SystemPermission, 3> rows {SystemPermission::microphone, SystemPermission::accessibility,
                                                       SystemPermission::screenCapture};
    return rows;
}

OnboardingPermissionsPage::Block OnboardingPermissionsPage::makeBlock(SystemPermission permission, QWidget* parent)
{
    // Sets the permission only; the pointers start as null. For the microphone, guideText and
    // openSettings stay null, and refresh tests for that.
    Block block {permission};
    auto* card = new OnboardingCard(QColor(0, 0, 0, 9), 14, parent);
    block.card = card;
    // The raw value makes the object name differ per permission, so a card can be looked up by
    // name.
    card->setObjectName(QStringLiteral("permissionBlock.") + SystemPermissions::rawValue(permission));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* row = new QWidget(card);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    QLabel* icon = OnboardingStyle::label(20, QFont::Normal, OnboardingStyle::blue(), false, row);
    icon->setText(OnboardingSymbols::glyph(QString::fromLatin1(rowText(permission).icon)));
    icon->setMinimumWidth(24);
    icon->setAlignment(Qt::AlignCenter);
    line->addWidget(icon);
    auto* texts = new QWidget(row);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(5);
    block.title = OnboardingStyle::label(15, QFont::DemiBold, Qt::black, false, texts);
    block.detail = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::secondary(), true, texts);
    textColumn->addWidget(block.title);
    textColumn->addWidget(block.detail);
    line->addWidget(texts, 1);
    line->addSpacing(4);
    block.check = OnboardingStyle::label(18, QFont::Normal, Qt::black, false, row);
    block.check->setText(OnboardingSymbols::glyph(QStringLiteral("checkmark.circle.fill")));
    line->addWidget(block.check);
    block.request = new OnboardingButton(QString(), true, true, row);
    block.request->setObjectName(QStringLiteral("requestPermission.") + SystemPermissions::rawValue(permission));
    line->addWidget(block.request);
    // The guide is marked as expanded before the request runs, so the instructions are already
    // chosen if the request leads the user out to the settings.
    connect(block.request, &QPushButton::clicked, this, [this, permission] {
        m_expand(permission);
        m_request(permission);
    });
    column->addWidget(row);

    block.guide = new QWidget(card);
    auto* guide = new QVBoxLayout(block.guide);
    guide->setContentsMargins(36, 2, 0, 0);
    guide->setSpacing(10);
    block.guideLine = OnboardingStyle::label(12, QFont::Medium, Qt::black, true, block.guide);
    guide->addWidget(block.guideLine);
    // The microphone's guide consists of its one line and any guidance, with no longer text and no
    // settings button.
    if (permission != SystemPermission::microphone) {
        block.guideText = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::secondary(), true, block.guide);
        guide->addWidget(block.guideText);
        block.openSettings = new OnboardingButton(QString(), false, true, block.guide);
        block.openSettings->setObjectName(QStringLiteral("openSettings.") + SystemPermissions::rawValue(permission));
        // This button sits inside the guide, which is already open when it can be clicked, so only
        // the request runs.
        connect(block.openSettings, &QPushButton::clicked, this, [this, permission] { m_request(permission); });
        guide->addWidget(block.openSettings, 0, Qt::AlignLeft);
    }
    block.guidance = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::secondary(), true, block.guide);
    guide->addWidget(block.guidance);
    column->addWidget(block.guide);
    return block;
}

// Finds a card by its permission. The loop finds all three permissions in the page order; the
// first block is returned only so that every path has a result.
const OnboardingPermissionsPage::Block& OnboardingPermissionsPage::block(SystemPermission permission) const
{
    for (const Block& block : m_blocks) {
        if (block.permission == permission)
            return block;
    }
    return m_blocks.front();
}

// Asks the store each time and keeps no copy, so a refresh shows the store's current answer.
bool OnboardingPermissionsPage::isOn(SystemPermission permission) const
{
    switch (permission) {
    case SystemPermission::microphone: return m_store.microphoneAuthorized();
    case SystemPermission::accessibility: return m_store.accessibilityTrusted();
    case SystemPermission::screenCapture: break;
    }
    return m_store.screenCaptureAuthorized();
}

// Rewrites all texts and visibility from the store, the state and the given status. It creates
// nothing, so it can run as often as needed, also to change the language.
void OnboardingPermissionsPage::refresh(const QString& status)
{
    m_status->setVisible(!status.isEmpty());
    m_status->setText(status.isEmpty() ? QString()
                                       : OnboardingSymbols::glyph(QStringLiteral("keyboard")) + QLatin1Char(' ')
                                             + L10n::message(status));
    // Read once for all rows. A permission without an entry yields an empty string, which hides
    // its guidance line.
    const auto guidance = m_store.permissionGuidance();
    for (const Block& block : m_blocks) {
        const SystemPermission permission = block.permission;
        const QString title = L10n::text(SystemPermissions::title(permission));
        const bool on = isOn(permission);
        block.title->setText(title);
        block.detail->setText(L10n::text(rowText(permission).detail));
        block.check->setVisible(on);
        // The check is only a glyph, so assistive technology gets a spoken sentence with the
        // permission's title.
        block.check->setAccessibleName(L10n::format(QStringLiteral("{0}已开启"), title));
        block.request->setVisible(!on);
        // With a request for accessibility pending, that row's button reads "等待授权…" and the others
        // still read "去授权".
        block.request->setText(m_state.permissionRequest == permission ? L10n::text(QStringLiteral("等待授权…"))
                                                                       : L10n::text(QStringLiteral("去授权")));
        // One pending request disables the buttons of all rows, so a second cannot be started from
        // another row meanwhile.
        block.request->setEnabled(!m_state.permissionRequest);
        block.request->setToolTip(PlainText::toolTip(L10n::format(QStringLiteral("打开{0}授权设置"), title)));
        // The new text may need another width, so the layout is told to ask for the size again.
        block.request->updateGeometry();

        // The guide closes as soon as the permission is on, even if the state still names it as
        // expanded. At most one guide is open, since the state names a single permission.
        block.guide->setVisible(!on && m_state.expandedPermission == permission);
        block.guideLine->setText(L10n::text(guideLine(permission)));
        if (block.guideText)
            block.guideText->setText(L10n::text(guideText(permission)));
        if (block.openSettings) {
            block.openSettings->setText(L10n::text(QStringLiteral("打开系统设置")));
            block.openSettings->updateGeometry();
        }
        const QString hint = guidance.value(permission);
        // The line lies inside the guide, so a hint is seen only while the guide is open too.
        block.guidance->setVisible(!hint.isEmpty());
        block.guidance->setText(hint.isEmpty() ? QString() : L10n::message(hint));
    }
    m_refresh->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("从系统设置返回后检查授权"))));
}

OnboardingButton* OnboardingPermissionsPage::requestButton(SystemPermission permission) const
{
    return block(permission).request;
}

// Null for the microphone, which has no such button.
OnboardingButton* OnboardingPermissionsPage::openSettingsButton(SystemPermission permission) const
{
    return block(permission).openSettings;
}

bool OnboardingPermissionsPage::showsGuide(SystemPermission permission) const
{
    // isHidden reports whether the guide itself was hidden, while isVisible would also be false
    // whenever the page is not on screen. The answer therefore holds before the window is shown.
    return !block(permission).guide->isHidden();
}

bool OnboardingPermissionsPage::showsCheckMark(SystemPermission permission) const
{
    // Tests the explicit hidden flag for the same reason as showsGuide.
    return !block(permission).check->isHidden();
}

QLabel* OnboardingPermissionsPage::guidanceLine(SystemPermission permission) const
{
    return block(permission).guidance;
}
