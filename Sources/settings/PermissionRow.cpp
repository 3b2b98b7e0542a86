/*
 * Shows one system permission as a row and lets the user ask for it. The row keeps no grant state
 * of its own: it reads the store anew each time it draws. A click passes the request to the store,
 * and the store's three change signals lead back to render(), which sets the check, reason, button
 * and tooltip again. desktopAnswer() feeds statusText(), and render() combines both with the grant
 * and any request in progress to decide what is visible.
 */
#include "settings/PermissionRow.h"

#include "widgets/SettingsBlocks.h"
#include "widgets/ShellSymbols.h"
#include "widgets/SymbolView.h"
#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "store/AssistantStore.h"
#include "configuration/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>

// The store is held by reference and read on each click and redraw, so it must outlive the row.
// The title is kept as Chinese source text and translated where it is shown.
PermissionRow::PermissionRow(AssistantStore& store, QString title, SystemPermission permission, QString symbol,
                             QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_title(std::move(title))
    , m_permission(permission)
{
    setObjectName(QStringLiteral("permissionRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(16);
    auto* icon = new SymbolView(symbol, 16, this);
    row->addWidget(icon);
    // Adds a spacer of 8 - 16 = -8, so with the layout's own 16 the icon stands 8 pixels from the
    // name while the other gaps stay at 16.
    row->addSpacing(8 - row->spacing());
    auto* name = new QLabel(L10n::text(m_title), this);
    name->setTextFormat(Qt::PlainText);
    name->setFont(SettingsStyle::labelFont());
    // In a narrow page the name and the reason wrap rather than widen it.
    name->setWordWrap(true);
    row->addWidget(name);
    m_reason = new QLabel(this);
    m_reason->setTextFormat(Qt::PlainText);
    QFont reasonFont;
    reasonFont.setPointSize(12);
    m_reason->setFont(reasonFont);
    m_reason->setWordWrap(true);
    QPalette palette = m_reason->palette();
    // QLabel draws its text in the WindowText role, so the placeholder colour is copied into that
    // role to make the reason look muted.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    m_reason->setPalette(palette);
    row->addWidget(m_reason);
    row->addStretch(1);
    m_check = new QLabel(ShellSymbols::glyph(QStringLiteral("checkmark.circle.fill")), this);
    m_check->setTextFormat(Qt::PlainText);
    QFont checkFont;
    checkFont.setPointSize(16);
    m_check->setFont(checkFont);
    QPalette green = m_check->palette();
    green.setColor(QPalette::WindowText, QColor(52, 199, 89));
    m_check->setPalette(green);
    // The label's text is only a symbol glyph, so a screen reader needs this name to report the
    // grant.
    m_check->setAccessibleName(L10n::text(QStringLiteral("已允许访问")));
    row->addWidget(m_check);
    m_button = new FeedbackButton(QString(), FeedbackButton::Appearance::bordered, this);
    m_button->setToolTip(PlainText::toolTip(L10n::format(QStringLiteral("申请{0}权限，或打开系统设置完成授权"), L10n::text(m_title))));
    row->addWidget(m_button);
    connect(m_button, &QAbstractButton::clicked, this, [this] { m_store.requestSystemPermission(m_permission); });
    // Any of the three signals redraws the whole row. They carry no permission that the row
    // checks, so a change to one permission redraws the other rows too.
    connect(&m_store, &AssistantStore::permissionStatesChanged, this, &PermissionRow::render);
    connect(&m_store, &AssistantStore::permissionRequestChanged, this, &PermissionRow::render);
    connect(&m_store, &AssistantStore::permissionGuidanceChanged, this, &PermissionRow::render);
    // Must come last: render() uses m_reason, m_check and m_button, which have no value until the
    // lines above create them.
    render();
}

// Answers whether the permission is granted, not whether the widget accepts input. It hides
// QWidget::isEnabled(), which is not virtual, so a call through a QWidget pointer gets the
// widget's own state instead.
bool PermissionRow::isEnabled() const
{
    switch (m_permission) {
    case SystemPermission::microphone:
        return m_store.microphoneAuthorized();
    case SystemPermission::screenCapture:
        return m_store.screenCaptureAuthorized();
    case SystemPermission::accessibility:
        return m_store.accessibilityTrusted();
    }
    // Reached only by a value outside the three cases, which then counts as not granted.
    return false;
}

// Turns the store's refusal code into a sentence in Chinese source text. Empty means there is
// nothing to report: another permission, no refusal, or a code not listed here. A new code needs
// its own branch, or the row falls back to the general texts.
QString PermissionRow::desktopAnswer() const
{
    if (m_permission != SystemPermission::accessibility)
        return {};
    // Where the desktop answers for the paste (a Wayland session), its answer is the reason.
    const QString refusal = m_store.accessibilityRefusal();
    if (refusal == QLatin1String("remoteDesktopRefused"))
        return QStringLiteral(L10N_MARK("桌面拒绝了远程控制权限，点击再次申请"));
    if (refusal == QLatin1String("remoteDesktopMissing"))
        return QStringLiteral(L10N_MARK("这个桌面没有远程桌面门户，无法自动粘贴"));
    if (refusal == QLatin1String("appIdUnknown"))
        return QStringLiteral(L10N_MARK("桌面不认识 Vocari 的桌面文件，请确认它已安装后重新打开 Vocari"));
    if (refusal == QLatin1String("portalGone"))
        return QStringLiteral(L10N_MARK("桌面门户已停止，恢复后自动重新连接"));
    if (refusal == QLatin1String("remoteDesktopEnded"))
        return QStringLiteral(L10N_MARK("远程控制已在桌面上结束，下次粘贴时会再次申请"));
    return {};
}

// The order of the checks decides which reason wins: the desktop's answer, then an unknown
// accessibility state, then the permission's own text, then the general one. The result is source
// text, which render() translates.
QString PermissionRow::statusText() const
{
    if (const QString answer = desktopAnswer(); !answer.isEmpty())
        return answer;
    // A bus that did not answer says nothing about the grant.
    if (m_permission == SystemPermission::accessibility && !m_store.accessibilityKnown())
        return QStringLiteral(L10N_MARK("暂时无法确认授权状态"));
    if (m_permission == SystemPermission::microphone) {
        switch (m_store.microphoneAuthorizationStatus()) {
        case MicrophoneAuthorization::notDetermined:
            return QStringLiteral(L10N_MARK("尚未申请，点击允许访问"));
        case MicrophoneAuthorization::restricted:
            return QStringLiteral(L10N_MARK("访问受系统限制"));
        case MicrophoneAuthorization::denied:
            return QStringLiteral(L10N_MARK("已被拒绝，请在系统设置中开启"));
        // Leaves the switch and ends at the general "not yet granted" text. That text is not seen,
        // because render() hides the reason of a granted microphone.
        case MicrophoneAuthorization::authorized:
            break;
        }
    }
    // No switch stands for screen capture here: the row says what the desktop lacks.
    if (m_permission == SystemPermission::screenCapture)
        return m_store.screenCaptureMissingSentence();
    return QStringLiteral(L10N_MARK("尚未授权，点击允许访问"));
}

QString PermissionRow::buttonTitle() const
{
    // The request in progress is optional, and an empty one equals no permission, so the waiting
    // title appears only on the row being asked for.
    if (m_store.permissionRequestInProgress() == m_permission)
        return QStringLiteral(L10N_MARK("等待授权…"));
    if (m_permission == SystemPermission::microphone) {
        if (m_store.microphoneAuthorizationStatus() == MicrophoneAuthorization::restricted)
            return QStringLiteral(L10N_MARK("查看限制"));
        if (m_store.microphoneAuthorizationStatus() == MicrophoneAuthorization::denied)
            return QStringLiteral(L10N_MARK("打开系统设置"));
    }
    return QStringLiteral(L10N_MARK("允许访问"));
}

// Sets every changing part from the store, so it can be called at any time and as often as needed.
void PermissionRow::render()
{
    const bool granted = isEnabled();
    m_check->setVisible(granted);
    m_button->setVisible(!granted);
    // A grant the desktop's stop ended for now says so beside its mark.
    m_reason->setVisible(!granted || !desktopAnswer().isEmpty());
    const QString status = statusText();
    m_reason->setText(L10n::text(status));
    const QString guidance = m_store.permissionGuidance().value(m_permission);
    // Guidance for this permission takes the tooltip's place when there is some; otherwise the
    // tooltip repeats the reason.
    m_reason->setToolTip(PlainText::toolTip(L10n::message(guidance.isEmpty() ? status : guidance)));
    const bool waiting = m_store.permissionRequestInProgress() == m_permission;
    m_button->setText(L10n::text(buttonTitle()));
    m_button->setLeadingPainter(waiting ? ShellSymbols::painter(QStringLiteral("spinner")) : nullptr, waiting ? 12 : 0);
    m_button->setProperty("showsSpinner", waiting);
    // One request blocks the buttons of all rows. While the microphone is being asked for, its row
    // shows the spinner, and the accessibility button is disabled too but keeps its usual title
    // and has no spinner.
    m_button->setEnabled(!m_store.permissionRequestInProgress().has_value());
    m_button->setAccessibleName(L10n::format(QStringLiteral("{0}：{1}"), L10n::text(buttonTitle()), L10n::text(m_title)));
}
