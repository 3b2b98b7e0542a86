#pragma once

#include "onboarding/GuidancePlacement.h"
#include "onboarding/permissions/PermissionSettingsLocation.h"
#include "store/PermissionGuidancePresenter.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class MainTimers;
class MotionPreference;
class PermissionGuidancePanel;
class PermissionHintPanel;
class SystemLog;

// Walks the user through granting one permission on the desktop's settings page: a small
// floating panel that says what to switch on, follows the settings window, points at the
// switch, and closes one second after the grant. Main thread; the grant test and the
// locator run on workers of their own, one at a time each.
class PermissionGuidanceController final : public QObject, public PermissionGuidancePresenter {
    Q_OBJECT
public:
    // The program the user grants: its name (to find its row), its launcher file (what a
    // drag hands over), its icon, and whether that file may be dragged.
    struct Application {
        QString name;
        QString path;
        QIcon icon;
        bool canDrag = false;
    };

    // The two texts whose widths decide where the reopen button goes.
    enum class TextStyle { smallButton, instruction };

    struct Collaborators {
        // The grant test; blocking (the accessibility bus may take 500 ms), run on a worker.
        std::function<bool(SystemPermission)> readAuthorization;
        // Opens the permission's settings page; true when it was started.
        std::function<bool(SystemPermission)> openSettings;
        // Told once per show when the poll sees the grant.
        std::function<void()> authorizationChanged;
        bool followsSystemSettings = true;
        // The settings pages list applications and take a dropped launcher; without such
        // a list there is no drag entry and the text says what to switch on instead.
        bool settingsListApplications = false;
        // Whether the settings application is in front; blocking, run on the locator's worker.
        std::function<bool()> settingsIsFrontmost;
        // The locator; blocking, run on a worker.
        std::function<std::optional<PermissionSettingsLocation>(QString appName, QString appPath, SystemPermission)>
            locateSettings;
        MainTimers* timers = nullptr;
        SystemLog* log = nullptr;
        // Screens in the system's order, and the pointer (for the first placement).
        std::function<QList<GuidanceScreen>()> screens;
        std::function<QPointF()> pointer;
        // Single-line width of a text in a style; the system fonts by default.
        std::function<double(const QString&, TextStyle)> textWidth;
        std::shared_ptr<MotionPreference> motion;
        Application application;
    };

    explicit PermissionGuidanceController(Collaborators collaborators, QObject* parent = nullptr);
    ~PermissionGuidanceController() override;

    // PermissionGuidancePresenter
    void show(SystemPermission permission, bool settingsOpened) override;
    void close() override;

    void reopenSettings();
    void refreshInterfaceLanguage();
    // A drag of the launcher ended; `dropped` is whether a destination took it.
    void dragEnded(bool dropped);

    // State, published through `changed`.
    std::optional<SystemPermission> permission() const { return m_permission; }
    bool isAuthorized() const { return m_isAuthorized; }
    std::optional<QString> settingsError() const { return m_settingsError; }
    bool switchLocated() const { return m_switchLocated; }
    std::optional<bool> switchEnabled() const { return m_switchEnabled; }
    std::optional<int> matchingRows() const { return m_matchingRows; }
    std::optional<QString> dragMessage() const { return m_dragMessage; }
    double dragContentWidth() const { return m_dragContentWidth; }
    bool isMonitoring() const { return m_isMonitoring; }
    bool isLocating() const { return m_locating; }
    const Application& application() const { return m_collaborators.application; }
    MotionPreference* motion() const { return m_collaborators.motion.get(); }
    std::optional<QRectF> hintTarget() const { return m_hintTarget; }

    // Derived afresh on every read.
    double contentWidth() const;
    double contentHeight() const;
    bool showsDragEntry() const;
    bool showsCompactInstruction() const;
    bool stacksSettingsButton() const;
    // Untranslated; the view renders them through L10n::message.
    QString instruction() const;
    std::optional<QString> feedback() const;
    QString manualSettingsMessage() const;
    // What to switch on where the settings page has no row for the program.
    static QString desktopInstruction(SystemPermission permission);

    // The panels, once created (tests and the end-to-end run look at them).
    QWidget* panel() const;
    QWidget* hintPanel() const;
    // The hint's label, untranslated; empty while no hint shows.
    QString hintLabel() const { return m_hintLabel; }

signals:
    void changed();

private:
    void present(SystemPermission permission, bool settingsOpened);
    void stopMonitoring();
    void tick();
    void checkAuthorization();
    // Runs the grant test on its worker and hands the answer to the main thread.
    void readGrant(SystemPermission permission, std::function<void(bool)> onMainThread);
    void authorizationRead(QUuid generation, bool granted);
    void updateSystemSettingsPosition();
    void applyLocation(QUuid generation, quint64 run, bool settingsInFront,
                       std::optional<PermissionSettingsLocation> location);
    void resizePanel();
    void hideHint();
    void ensurePanel();
    void retitle();
    QList<GuidanceScreen> screens() const;
    void log(const QString& line) const;

    Collaborators m_collaborators;
    std::optional<SystemPermission> m_permission;
    bool m_isAuthorized = false;
    std::optional<QString> m_settingsError;
    bool m_switchLocated = false;
    std::optional<bool> m_switchEnabled;
    std::optional<int> m_matchingRows;
    std::optional<QString> m_dragMessage;
    double m_dragContentWidth = 560;
    bool m_isMonitoring = false;
    std::unique_ptr<QObject> m_timer;
    std::optional<QRectF> m_hintTarget;
    QString m_hintLabel;
    std::optional<QString> m_lastLocationSummary;
    bool m_locating = false;
    quint64 m_locatorRun = 0;
    bool m_checking = false;
    QUuid m_guidanceGeneration = QUuid::createUuid();
    // Renewed by each close: a pending close from before never fires.
    QUuid m_closeToken;
    QPointer<PermissionGuidancePanel> m_panel;
    QPointer<PermissionHintPanel> m_hintPanel;
    QThreadPool m_grantWorker;
    QThreadPool m_locatorWorker;
};
