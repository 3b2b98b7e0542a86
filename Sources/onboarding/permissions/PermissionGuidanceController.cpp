/*
 * Guides the user through granting one system permission: a panel with instructions, and a hint
 * placed at the matching switch or row in the settings window. show() tests the grant first and
 * presents the panel only if it is missing; then each tick tests the grant again and looks for the
 * settings window. Both questions run on worker threads and their answers return to the main
 * thread, where all the state lives. Answers carry the generation they were asked in, and locator
 * answers a run number too, so outdated ones are dropped. A grant stops the ticks and closes the
 * panel a moment later.
 */
#include "onboarding/permissions/PermissionGuidanceController.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "onboarding/permissions/PermissionGuidancePanel.h"
#include "onboarding/permissions/PermissionHintPanel.h"
#include "onboarding/SystemLog.h"
#include "platform/MainTimers.h"
#include "platform/PlatformServices.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

using namespace std::chrono_literals;

namespace {

constexpr auto pollInterval = 1000ms;
constexpr auto successCloseDelay = 1000ms;
// A locator run that has not answered by then is given up, so the next tick may start one.
constexpr auto locatorDeadline = 2000ms;
// Width while no drag entry is shown; with one, the width follows the settings window.
constexpr double panelWidth = 400;

const char* flag(bool value)
{
    return value ? "true" : "false";
}

QString reopenTitle()
{
    return QStringLiteral(L10N_MARK("重新打开系统设置"));
}

// Default measure for stacksSettingsButton(); the result depends on the application's font.
double systemTextWidth(const QString& text, PermissionGuidanceController::TextStyle style)
{
    QFont font = QApplication::font();
    if (style == PermissionGuidanceController::TextStyle::instruction) {
        font.setPixelSize(14);
        font.setWeight(QFont::DemiBold);
    } else {
        font.setPixelSize(11);
    }
    return QFontMetricsF(font).horizontalAdvance(text);
}

QList<GuidanceScreen> systemScreens()
{
    QList<GuidanceScreen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    return screens;
}

} // namespace

// Fills in real defaults for five collaborators. The callbacks for reading the grant, opening,
// locating and watching the settings, and reporting a grant get none, so each is tested before it
// is used.
PermissionGuidanceController::PermissionGuidanceController(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_collaborators(std::move(collaborators))
{
    if (!m_collaborators.timers)
        m_collaborators.timers = &MainTimers::eventLoop();
    if (!m_collaborators.log)
        m_collaborators.log = &SystemLog::syslog();
    if (!m_collaborators.textWidth)
        m_collaborators.textWidth = systemTextWidth;
    if (!m_collaborators.screens)
        m_collaborators.screens = systemScreens;
    if (!m_collaborators.pointer)
        m_collaborators.pointer = [] { return QPointF(QCursor::pos()); };
    // One thread per pool keeps grant tests in the order they were asked, and two pools keep a
    // slow locator from holding up the grant test.
    m_grantWorker.setMaxThreadCount(1);
    m_grantWorker.setObjectName(QStringLiteral("permissionGuidance.grant"));
    m_locatorWorker.setMaxThreadCount(1);
    m_locatorWorker.setObjectName(QStringLiteral("permissionGuidance.locator"));
    connect(qApp, &QCoreApplication::aboutToQuit, this, &PermissionGuidanceController::close);
}

// Ends the ticks first, then waits for both workers, so no task is still running when the pools
// go. This blocks until the running collaborators return. Answers posted meanwhile are delivered
// later, find a null QPointer and do nothing.
PermissionGuidanceController::~PermissionGuidanceController()
{
    m_timer.reset();
    delete m_hintPanel.data();
    delete m_panel.data();
    m_grantWorker.waitForDone();
    m_locatorWorker.waitForDone();
}

void PermissionGuidanceController::show(SystemPermission permission, bool settingsOpened)
{
    stopMonitoring();
    // The grant test may block; a permission already granted shows nothing at all.
    const QUuid generation = m_guidanceGeneration;
    readGrant(permission, [this, permission, settingsOpened, generation](bool granted) {
        // Another show() or a close() came while the test ran; its generation replaced this one.
        if (m_guidanceGeneration != generation)
            return;
        if (granted)
            close();
        else
            present(permission, settingsOpened);
    });
}

// Asks the collaborator on the grant worker and hands the answer to the main thread. A missing
// collaborator counts as not granted. The answer is posted to the application object because this
// controller may be gone by then, and `self` is tested only on the main thread, where the
// controller is destroyed.
void PermissionGuidanceController::readGrant(SystemPermission permission, std::function<void(bool)> onMainThread)
{
    QPointer<PermissionGuidanceController> self(this);
    auto read = m_collaborators.readAuthorization;
    m_grantWorker.start([self, read, permission, onMainThread = std::move(onMainThread)] {
        const bool granted = read && read(permission);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, onMainThread, granted] {
                if (self)
                    onMainThread(granted);
            },
            Qt::QueuedConnection);
    });
}

void PermissionGuidanceController::present(SystemPermission permission, bool settingsOpened)
{
    // Set first: the settings message, the size and the title below all depend on it.
    m_permission = permission;
    m_isAuthorized = false;
    m_switchLocated = false;
    m_switchEnabled.reset();
    m_matchingRows.reset();
    m_dragMessage.reset();
    if (settingsOpened)
        m_settingsError.reset();
    else
        m_settingsError = manualSettingsMessage();
    ensurePanel();
    resizePanel();
    retitle();
    // A panel already on screen keeps its place. A new one goes to the screen with the pointer,
    // else to the first screen; with no screens it is not moved.
    if (!m_panel->isVisible()) {
        const QList<GuidanceScreen> all = screens();
        const QPointF pointer = m_collaborators.pointer();
        std::optional<GuidanceScreen> chosen;
        for (const GuidanceScreen& screen : all) {
            if (screen.frame.contains(pointer)) {
                chosen = screen;
                break;
            }
        }
        if (!chosen && !all.isEmpty())
            chosen = all.front();
        if (chosen)
            m_panel->move(GuidancePlacement::topRight(m_panel->size(), chosen->available).toPoint());
    }
    m_panel->show();
    m_panel->raise();
    m_isMonitoring = true;
    m_timer = m_collaborators.timers->every(pollInterval, 0ms, [self = QPointer(this)] {
        if (self)
            self->tick();
    });
    emit changed();
    // Looks at once instead of waiting a second for the first tick. It needs m_isMonitoring, set
    // above, or it would only hide the hint.
    updateSystemSettingsPosition();
    log(QStringLiteral("permissionGuidance show kind=%1 path=%2 draggable=%3")
            .arg(SystemPermissions::rawValue(permission), m_collaborators.application.path,
                 flag(m_collaborators.application.canDrag)));
}

// Also runs when the application quits. May be called when nothing is shown: changed() is then not
// emitted, though the generation is still renewed.
void PermissionGuidanceController::close()
{
    stopMonitoring();
    if (m_panel)
        m_panel->hide();
    hideHint();
    if (m_permission) {
        m_permission.reset();
        emit changed();
    }
}

void PermissionGuidanceController::stopMonitoring()
{
    // Work already started is not stopped; the new generation and token only make its answers, and
    // a pending delayed close, come to nothing.
    m_guidanceGeneration = QUuid::createUuid();
    m_closeToken = QUuid::createUuid();
    hideHint();
    m_timer.reset();
    if (m_isMonitoring) {
        m_isMonitoring = false;
        emit changed();
    }
}

void PermissionGuidanceController::tick()
{
    checkAuthorization();
    updateSystemSettingsPosition();
}

void PermissionGuidanceController::checkAuthorization()
{
    // One grant test at a time; a tick that finds one running skips its own.
    if (!m_isMonitoring || !m_permission || m_checking)
        return;
    m_checking = true;
    const QUuid generation = m_guidanceGeneration;
    readGrant(*m_permission, [this, generation](bool granted) { authorizationRead(generation, granted); });
}

void PermissionGuidanceController::authorizationRead(QUuid generation, bool granted)
{
    // Cleared before the tests below, so that an outdated answer still lets the next tick ask
    // again.
    m_checking = false;
    // A missing grant changes nothing: the ticks go on and ask again.
    if (!granted || generation != m_guidanceGeneration || !m_isMonitoring || !m_permission)
        return;
    m_isAuthorized = true;
    // Monitoring ends here, but m_permission stays set so the panel can show the success until the
    // delayed close.
    m_timer.reset();
    m_isMonitoring = false;
    hideHint();
    resizePanel();
    emit changed();
    if (m_collaborators.authorizationChanged)
        m_collaborators.authorizationChanged();
    log(QStringLiteral("permissionGuidance authorized kind=") + SystemPermissions::rawValue(*m_permission));
    // show() and close() replace the token, so guidance opened within this second is not closed by
    // the timer of the previous one.
    const QUuid token = m_closeToken;
    m_collaborators.timers->after(successCloseDelay, this, [this, token] {
        if (token == m_closeToken)
            close();
    });
}

void PermissionGuidanceController::reopenSettings()
{
    if (!m_permission)
        return;
    // With no way to open the settings this counts as a failure, and the panel tells the user how
    // to get there by hand.
    const bool opened = m_collaborators.openSettings && m_collaborators.openSettings(*m_permission);
    if (opened)
        m_settingsError.reset();
    else
        m_settingsError = manualSettingsMessage();
    emit changed();
    if (m_panel) {
        resizePanel();
        m_panel->show();
        m_panel->raise();
    }
}

void PermissionGuidanceController::refreshInterfaceLanguage()
{
    if (m_permission && m_panel)
        retitle();
    if (m_panel)
        resizePanel();
    // The hint still carries its label in the old language; the next locator answer sets it anew.
    hideHint();
    updateSystemSettingsPosition();
}

// Called with the outcome of a drag. The message stays until the locator finds the switch or
// exactly one matching row, or until the guidance is presented again.
void PermissionGuidanceController::dragEnded(bool dropped)
{
    m_dragMessage = dropped ? QStringLiteral(L10N_MARK("已拖放，请开启列表右侧的开关。"))
                            : QStringLiteral(L10N_MARK("未放入列表，请再拖一次。"));
    resizePanel();
    emit changed();
}

// Starts a look for the settings window, one at a time. The worker gets copies of all it needs and
// so reads no member of the controller from its own thread; the answer goes to applyLocation().
void PermissionGuidanceController::updateSystemSettingsPosition()
{
    if (!(m_collaborators.followsSystemSettings && m_isMonitoring && m_permission && m_collaborators.settingsIsFrontmost)) {
        hideHint();
        return;
    }
    if (m_locating)
        return;
    m_locating = true;
    // Numbers this look, so its answer and its deadline can be told from those of later ones.
    const quint64 run = ++m_locatorRun;
    const QUuid generation = m_guidanceGeneration;
    const SystemPermission permission = *m_permission;
    const QString name = m_collaborators.application.name;
    const QString path = m_collaborators.application.path;
    QPointer<PermissionGuidanceController> self(this);
    auto locate = m_collaborators.locateSettings;
    auto settingsInFront = m_collaborators.settingsIsFrontmost;
    m_locatorWorker.start([self, settingsInFront, locate, name, path, permission, generation, run] {
        // The look at the front application may wait on the applications themselves.
        const bool inFront = settingsInFront();
        std::optional<PermissionSettingsLocation> location;
        if (inFront && locate)
            location = locate(name, path, permission);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, run, inFront, location] {
                if (self)
                    self->applyLocation(generation, run, inFront, location);
            },
            Qt::QueuedConnection);
    });
    m_collaborators.timers->after(locatorDeadline, this, [this, run] {
        if (m_locating && run == m_locatorRun) {
            m_locating = false;
            // The look itself runs on; the raised number makes its answer fail the test in
            // applyLocation(). If run 7 is given up the number becomes 8, and the next look is run
            // 9.
            ++m_locatorRun;
            log(QStringLiteral("permissionGuidance locateAbandoned after=2s"));
        }
    });
}

void PermissionGuidanceController::applyLocation(QUuid generation, quint64 run, bool settingsInFront,
                                                 std::optional<PermissionSettingsLocation> location)
{
    // An answer that came after its deadline belongs to a run already given up.
    if (run != m_locatorRun)
        return;
    // Cleared before the generation is tested: an answer from earlier guidance must still free the
    // way for the next look.
    m_locating = false;
    if (generation != m_guidanceGeneration || !m_isMonitoring)
        return;
    // With the settings behind another window only the hint goes; what was found about switch and
    // rows stays, so the panel does not change its layout.
    if (!settingsInFront) {
        hideHint();
        return;
    }
    // The settings are in front but nothing was found: the earlier findings no longer hold and are
    // forgotten, which can bring the drag entry back.
    if (!location || !m_panel) {
        hideHint();
        m_switchLocated = false;
        m_switchEnabled.reset();
        m_matchingRows.reset();
        resizePanel();
        emit changed();
        return;
    }
    m_switchLocated = location->toggle.has_value();
    m_switchEnabled = location->toggleEnabled;
    // A locator may find the switch without counting rows; that counts as one row. With neither,
    // the number stays unknown, which is not the same as 0.
    m_matchingRows = location->matchingRows ? location->matchingRows
                                            : (m_switchLocated ? std::optional<int>(1) : std::nullopt);
    // The program is in the list now, so a message about dragging it there has served its purpose.
    if (m_switchLocated || m_matchingRows == 1)
        m_dragMessage.reset();

    const QString summary = QStringLiteral("kind=%1 rows=%2 switch=%3 row=%4")
                                .arg(SystemPermissions::rawValue(*m_permission),
                                     m_matchingRows ? QString::number(*m_matchingRows) : QStringLiteral("unknown"),
                                     flag(m_switchLocated), flag(location->appRow.has_value()));
    // Looks repeat every second; only a changed result is logged.
    if (m_lastLocationSummary != summary) {
        log(QStringLiteral("permissionGuidance location ") + summary);
        m_lastLocationSummary = summary;
    }

    const QRectF window = location->window;
    // If no screen shows the window, the window's own rectangle serves as the visible area.
    const std::optional<GuidanceScreen> screen = GuidancePlacement::screenShowing(window, screens());
    const QRectF visible = screen ? screen->available : window;
    m_dragContentWidth = GuidancePlacement::dragContentWidth(window, visible);
    // Must come after the new drag width and before the move, which places the panel by its frame
    // size.
    resizePanel();
    emit changed();
    m_panel->move(GuidancePlacement::besideWindow(window, QSizeF(m_panel->frameGeometry().size()), visible).toPoint());

    // The switch is the better target; the row stands in when no switch was found. With several
    // matching rows there is no hint, since it could point at the wrong one.
    const std::optional<QRectF> target = location->toggle ? location->toggle : location->appRow;
    if (target && m_matchingRows == 1) {
        m_hintTarget = target;
        if (!m_hintPanel)
            m_hintPanel = new PermissionHintPanel();
        m_hintLabel = location->toggle ? QStringLiteral(L10N_MARK("开关在此")) : QStringLiteral(L10N_MARK("应用在此"));
        m_hintPanel->setLabel(m_hintLabel);
        m_hintPanel->move(GuidancePlacement::hintOrigin(*target, m_hintPanel->width()).toPoint());
        m_hintPanel->show();
        m_hintPanel->raise();
    } else {
        hideHint();
    }
}

double PermissionGuidanceController::contentWidth() const
{
    return showsDragEntry() ? m_dragContentWidth : panelWidth;
}

// Base height by layout, plus 48 for a feedback line: a drag entry with the button beside the text
// and a message needs 64 + 48 = 112. Since feedback, instruction and measured text all count,
// resizePanel() has to follow a change to any of them.
double PermissionGuidanceController::contentHeight() const
{
    const bool drag = showsDragEntry();
    double height;
    if (drag)
        height = stacksSettingsButton() ? 104 : 64;
    else
        height = !m_isAuthorized && (!showsCompactInstruction() || stacksSettingsButton()) ? 110 : 64;
    return feedback() ? height + 48 : height;
}

// Dragging makes sense only where the settings keep a list of applications and this one is not
// known to be in it. An unknown count, 0 and 2 or more rows all keep the entry; exactly one row or
// a located switch ends it.
bool PermissionGuidanceController::showsDragEntry() const
{
    return m_collaborators.settingsListApplications && !m_isAuthorized && m_permission
        && *m_permission != SystemPermission::microphone && !m_switchLocated && m_matchingRows != 1;
}

// Whether the short layout is enough. A switch already on needs the longer text about restarting.
// The microphone is compact only while the row count is unknown; a count of 0 makes it tall.
bool PermissionGuidanceController::showsCompactInstruction() const
{
    if (showsDragEntry() || m_switchEnabled == true)
        return false;
    if (m_matchingRows == 1 || m_switchLocated)
        return true;
    if (m_permission != SystemPermission::microphone)
        return false;
    return !m_matchingRows.has_value();
}

// Puts the button below the text when both do not fit in one row. For a button of 80 and a text of
// 200 at width 400: 80 + 28 + 200 + 76 = 384 fits, while 156 for the drag entry makes 464 and
// stacks. The translated texts are measured, so the language can change the height.
bool PermissionGuidanceController::stacksSettingsButton() const
{
    const double button = m_collaborators.textWidth(L10n::text(reopenTitle()), TextStyle::smallButton);
    const double text = m_collaborators.textWidth(L10n::message(instruction()), TextStyle::instruction);
    return button + 28 + text + (showsDragEntry() ? 156 : 76) > contentWidth();
}

// The first case that fits wins, so the order matters: a drag entry hides the text about several
// matches, and a located switch outranks any row count. Mostly returns the marked source text,
// which stacksSettingsButton() puts through L10n::message() before measuring.
QString PermissionGuidanceController::instruction() const
{
    if (showsDragEntry())
        return QStringLiteral(L10N_MARK("向上拖入，再打开开关"));
    if (m_switchLocated)
        return m_switchEnabled == true ? QStringLiteral(L10N_MARK("开关已开启，请按系统提示退出并重新打开应用。"))
                                       : QStringLiteral(L10N_MARK("点击开启授权"));
    if (m_matchingRows && *m_matchingRows >= 2)
        return QStringLiteral(L10N_MARK("发现多个同名应用，暂无法确定对应开关。"));
    if (!m_collaborators.settingsListApplications && m_matchingRows != 1 && m_permission)
        return desktopInstruction(*m_permission);
    // Reached once the grant is there or no permission is set; otherwise showsDragEntry() has
    // already chosen this text.
    if (m_matchingRows != 1 && m_permission != SystemPermission::microphone)
        return QStringLiteral(L10N_MARK("向上拖入，再打开开关"));
    return L10n::fill(QStringLiteral(L10N_MARK("打开 {0} 右侧的开关。")), m_collaborators.application.name);
}

QString PermissionGuidanceController::desktopInstruction(SystemPermission permission)
{
    switch (permission) {
    case SystemPermission::microphone:
        return QStringLiteral(L10N_MARK("在声音设置中选择一个可用的输入设备。"));
    case SystemPermission::accessibility:
        // The session type decides, because the two kinds of session reach the same ability by
        // different means.
        if (PlatformServices::isWaylandSession())
            return QStringLiteral(L10N_MARK("开启辅助技术（无障碍总线）；粘贴通过桌面的远程桌面门户（RemoteDesktop portal）进行，首次粘贴时在桌面弹出的对话框中允许。"));
        return QStringLiteral(L10N_MARK("开启辅助技术（无障碍总线），并确认 X 服务器支持 XTEST。"));
    case SystemPermission::screenCapture:
        if (PlatformServices::isWaylandSession())
            return QStringLiteral(L10N_MARK("屏幕录制通过桌面的截图门户（Screenshot portal）进行：请在提供它的桌面（KDE Plasma、GNOME）中使用，首次截图时在桌面弹出的对话框中允许。"));
        return QStringLiteral(L10N_MARK("屏幕录制需要 X11 会话，请在 X11 会话中重新打开应用。"));
    }
    // Only a value outside the enumeration gets here, and gives an empty text.
    return {};
}

// One message at a time: failing to open the settings comes before a launcher that cannot be
// dragged, and that before the result of the last drag. After the grant there is none.
std::optional<QString> PermissionGuidanceController::feedback() const
{
    if (m_isAuthorized)
        return std::nullopt;
    if (m_settingsError)
        return m_settingsError;
    if (showsDragEntry() && !m_collaborators.application.canDrag)
        return QStringLiteral(L10N_MARK("应用包无效，暂时无法拖动。"));
    return m_dragMessage;
}

QString PermissionGuidanceController::manualSettingsMessage() const
{
    if (!m_permission)
        return L10n::text(QStringLiteral(L10N_MARK("权限设置")));
    // The desktop's page names: sound for the microphone, accessibility otherwise.
    const QString page = *m_permission == SystemPermission::microphone ? QStringLiteral(L10N_MARK("声音"))
                                                                        : SystemPermissions::title(*m_permission);
    return L10n::format(QStringLiteral(L10N_MARK("无法打开系统设置。请手动进入系统设置 → {0}。")), L10n::text(page));
}

QWidget* PermissionGuidanceController::panel() const
{
    return m_panel;
}

QWidget* PermissionGuidanceController::hintPanel() const
{
    return m_hintPanel;
}

void PermissionGuidanceController::resizePanel()
{
    if (m_panel)
        m_panel->setFixedSize(int(std::lround(contentWidth())), int(std::lround(contentHeight())));
}

// Hides the hint but keeps its window for the next target.
void PermissionGuidanceController::hideHint()
{
    m_hintTarget.reset();
    m_hintLabel.clear();
    if (m_hintPanel)
        m_hintPanel->hide();
}

// Made at first need and then reused; the pointer is a QPointer, so a panel destroyed elsewhere is
// made again.
void PermissionGuidanceController::ensurePanel()
{
    if (m_panel)
        return;
    m_panel = new PermissionGuidancePanel(this);
}

// Runs on presenting and on a language change, as the title is stored translated.
void PermissionGuidanceController::retitle()
{
    if (m_panel && m_permission)
        m_panel->setWindowTitle(
            L10n::format(QStringLiteral(L10N_MARK("开启{0}")), L10n::text(SystemPermissions::title(*m_permission))));
}

// Asked anew each time, so a changed screen arrangement counts from the next placement on.
QList<GuidanceScreen> PermissionGuidanceController::screens() const
{
    return m_collaborators.screens();
}

void PermissionGuidanceController::log(const QString& line) const
{
    m_collaborators.log->write(line);
}
