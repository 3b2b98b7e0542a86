/*
 * Checks how the store asks for, reads and reports the microphone, screen and accessibility
 * permissions. Requests and reads finish asynchronously: a test starts one, sees it in progress,
 * then uses waitUntil until the store's state settles before checking guidance texts and opened
 * settings pages. Most tests steer simulated services; the last one swaps in the Linux probe on a
 * private bus whose accessibility service never answers, to show that a stuck read does not block
 * the caller.
 */
#include "StoreFixture.h"

#include "platform/linux/LinuxPermissionProbe.h"
#include "support/PermissionReads.h"
#include "support/PrivateBus.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QTimer>

#include <atomic>

class StorePermissions : public StoreTest {};

// One row per request flow on the simulated platform.
TEST_F(StorePermissions, RequestFlows)
{
    // Expected when the settings program cannot be opened, so the text itself has to tell the user
    // where to go.
    const QString manualMicrophone = QStringLiteral("无法打开系统设置。请手动进入系统设置 → 麦克风。");
    const struct {
        const char* name;
        SystemPermission permission;
        MicrophoneAuthorization microphone;
        // The state before the request; the next field does the same for accessibility.
        bool screen;
        bool accessibility;
        // Whether asking changes a missing permission into a granted one; one value serves both
        // the screen and the accessibility request.
        bool grants;
        bool openerFails;
        // The exact list of pages that must have been opened; an empty list means that none may
        // open.
        QList<SystemPermission> opened;
        // Three meanings: no value expects no guidance for this permission, an empty string
        // accepts any text, and other text must match exactly.
        std::optional<QString> guidance;
    } cases[] = {
        {"microphone authorized opens its page", SystemPermission::microphone, MicrophoneAuthorization::authorized,
         true, true, false, false, {SystemPermission::microphone}, std::nullopt},
        {"microphone restricted opens nothing", SystemPermission::microphone, MicrophoneAuthorization::restricted, true,
         true, false, false, {},
         QStringLiteral("麦克风访问受系统或设备管理限制，请检查屏幕使用时间或联系设备管理员。")},
        {"microphone denied and no settings program", SystemPermission::microphone, MicrophoneAuthorization::denied,
         true, true, false, true, {}, manualMicrophone},
        {"screen granted on request closes guidance", SystemPermission::screenCapture,
         MicrophoneAuthorization::authorized, false, true, true, false, {}, std::nullopt},
        {"screen already granted opens its page", SystemPermission::screenCapture, MicrophoneAuthorization::authorized,
         true, true, false, false, {SystemPermission::screenCapture}, std::nullopt},
        // No settings page has a screen-recording switch: nothing opens, the sentence says
        // what the desktop lacks.
        {"screen still not allowed opens nothing", SystemPermission::screenCapture, MicrophoneAuthorization::authorized,
         false, true, false, false, {},
         QStringLiteral("屏幕录制需要可用的 X11 图形会话。请在 X11 会话（非 Wayland）中启动 Vocari，然后重试。")},
        {"accessibility refused opens its page", SystemPermission::accessibility, MicrophoneAuthorization::authorized,
         true, false, false, false, {SystemPermission::accessibility}, QString()},
        {"accessibility granted on request", SystemPermission::accessibility, MicrophoneAuthorization::authorized, true,
         false, true, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row, so that opened pages, permission states and the store file of
        // one row cannot leak into the next.
        TempDataRoot fresh;
        AssistantStore::Collaborators collaborators;
        collaborators.platform = fresh.services();
        RecordingPermissionGuidance* shown = nullptr;
        collaborators.makeGuidance = recordingGuidanceFactory(&shown);
        auto& mic = static_cast<SimulatedMicrophonePermission&>(*fresh.services().microphonePermission);
        auto& probe = static_cast<SimulatedPermissionProbe&>(*fresh.services().permissionProbe);
        auto& opener = static_cast<SimulatedSettingsOpener&>(*fresh.services().settingsOpener);
        // The states are set before the store is built, because it already reads permissions while
        // starting.
        mic.setStatus(c.microphone);
        probe.setScreenCaptureAuthorized(c.screen);
        probe.setAccessibilityTrusted(c.accessibility);
        probe.setRequestGrants(c.grants, c.grants);
        opener.setFails(c.openerFails);
        AssistantStore store(std::move(collaborators), fresh.orvaneFolder() + QStringLiteral("/store.json"));

        store.requestSystemPermission(c.permission);
        // Checked before anything waits: the request is marked as running as soon as the call
        // returns, even where the permission is already granted.
        EXPECT_EQ(store.permissionRequestInProgress(), c.permission) << "asked off the main thread";
        ASSERT_TRUE(waitUntil([&] { return !store.permissionRequestInProgress().has_value(); }));
        // Safe to compare only after the wait above, since the page is opened while the request is
        // being worked on.
        EXPECT_EQ(opener.openedPages(), c.opened);
        const auto guidance = store.permissionGuidance();
        if (!c.guidance)
            EXPECT_FALSE(guidance.contains(c.permission));
        else if (!c.guidance->isEmpty())
            EXPECT_EQ(guidance.value(c.permission), *c.guidance);
        else
            EXPECT_TRUE(guidance.contains(c.permission));
        EXPECT_FALSE(store.permissionRequestInProgress().has_value());
    }
}

TEST_F(StorePermissions, MicrophonePromptBlocksOtherRequestsUntilAnswered)
{
    microphone().setStatus(MicrophoneAuthorization::notDetermined);
    // No prepared answer: the simulated prompt stays open until answerPending is called, which
    // lets the test look at the state in between.
    microphone().setRequestAnswer(std::nullopt);
    // With accessibility already granted, a request count of 0 further down could have a reason
    // other than the open microphone prompt.
    probe().setAccessibilityTrusted(false);
    AssistantStore& store = makeStore();
    store.requestSystemPermission(SystemPermission::microphone);
    EXPECT_EQ(store.permissionRequestInProgress(), SystemPermission::microphone);
    // The hint to answer the system prompt appears while the request is still running, so guidance
    // being present does not mean that the request has ended.
    ASSERT_TRUE(waitUntil([&] { return store.permissionGuidance().contains(SystemPermission::microphone); }));
    EXPECT_EQ(store.permissionRequestInProgress(), SystemPermission::microphone);
    EXPECT_EQ(store.permissionGuidance().value(SystemPermission::microphone), QStringLiteral("请在系统弹窗中选择允许。"));

    store.requestSystemPermission(SystemPermission::accessibility);
    EXPECT_EQ(probe().accessibilityRequests(), 0) << "a second request while the microphone asks is ignored";

    // The grant ends the request, clears the hint and opens no settings page, unlike a refusal.
    microphone().answerPending(true);
    EXPECT_TRUE(waitUntil([&] { return !store.permissionRequestInProgress().has_value(); }));
    EXPECT_TRUE(store.microphoneAuthorized());
    EXPECT_FALSE(store.permissionGuidance().contains(SystemPermission::microphone)) << "a grant clears the guidance";
    EXPECT_TRUE(opener().openedPages().isEmpty());
}

TEST_F(StorePermissions, RefusedMicrophoneOpensSettingsAndGuidanceWatchesForTheGrant)
{
    microphone().setStatus(MicrophoneAuthorization::notDetermined);
    microphone().setRequestAnswer(std::nullopt);
    AssistantStore& store = makeStore();
    store.requestSystemPermission(SystemPermission::microphone);
    ASSERT_TRUE(waitUntil([&] { return store.permissionGuidance().contains(SystemPermission::microphone); }));
    // After a refusal the store turns to the settings page: the request ends, the microphone page
    // opens once and the guidance is shown with settingsOpened set.
    microphone().answerPending(false);
    EXPECT_TRUE(waitUntil([&] { return !store.permissionRequestInProgress().has_value(); }));
    EXPECT_EQ(opener().openedPages(), QList<SystemPermission>{SystemPermission::microphone});
    // Filled in by the factory from makeStore; checked with ASSERT because the following lines
    // dereference it.
    ASSERT_NE(guidance, nullptr);
    ASSERT_EQ(guidance->shown.size(), 1);
    EXPECT_TRUE(guidance->shown.first().settingsOpened);
    EXPECT_TRUE(store.permissionGuidance().contains(SystemPermission::microphone));

    // The status must change before the callback is called, because the callback makes the store
    // read the status again rather than passing the new one along.
    microphone().setStatus(MicrophoneAuthorization::authorized);
    guidance->authorizationChanged();
    EXPECT_TRUE(waitUntil([&] { return store.microphoneAuthorized(); }));
    EXPECT_FALSE(store.permissionGuidance().contains(SystemPermission::microphone));
}

TEST_F(StorePermissions, RefreshLineShowsTheRawMicrophoneStatus)
{
    // Switched on before the store exists, so the trace also covers start-up.
    DiagnosticLogging::setEnabled(true);
    microphone().setStatus(MicrophoneAuthorization::denied);
    AssistantStore& store = makeStore();
    ASSERT_TRUE(refreshPermissionsNow(store));
    // The line carries both the yes/no result and the raw status: denied gives mic=false and
    // micStatus=2. The probe is left at its defaults, which report the other two permissions as
    // granted.
    EXPECT_TRUE(store.debugTrace().last().endsWith(QStringLiteral("refreshPermissionStates ax=true mic=false micStatus=2 screen=true")));
}

// The start-up line tells the states of the first read, once, when that read answers.
TEST_F(StorePermissions, TheStartUpPermissionLineComesOnceWithTheFirstAnswer)
{
    DiagnosticLogging::setEnabled(true);
    microphone().setStatus(MicrophoneAuthorization::denied);
    AssistantStore& store = makeStore();
    // The line is written when the first read answers, not when the constructor returns, so
    // looking for it without this wait could be too early.
    ASSERT_TRUE(waitUntil([&] { return !store.readingPermissions(); }));
    const QStringList first = store.debugTrace().filter(QStringLiteral("startup permissions"));
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(first[0].endsWith(QStringLiteral("startup permissions ax=true mic=false screen=true"))) << first[0].toStdString();
    // A second complete read must not write the start-up line again, so the count stays at one.
    ASSERT_TRUE(refreshPermissionsNow(store));
    EXPECT_EQ(store.debugTrace().filter(QStringLiteral("startup permissions")).size(), 1);
}

namespace {

// Owns the accessibility bus's name on a private bus and never answers, as a stopped bus
// launcher does; counts the calls that reached it.
class SilentAccessibilityBus final : public QDBusVirtualObject {
public:
    // The connection is registered with Qt under a fixed name that is shared by the whole process,
    // so no two of these objects may exist at once.
    explicit SilentAccessibilityBus(const QString& address)
        : m_connection(QDBusConnection::connectToBus(address, QStringLiteral("silent-accessibility-bus")))
    {
        // The object is registered before the service name, so a caller that finds the name also
        // finds the object behind it.
        m_connection.registerVirtualObject(QStringLiteral("/org/a11y/bus"), this);
        m_connection.registerService(QStringLiteral("org.a11y.Bus"));
    }
    // Dropping the connection takes the service name off the bus, and that is what ends a call
    // still waiting for a reply.
    ~SilentAccessibilityBus() override
    {
        m_connection.unregisterObject(QStringLiteral("/org/a11y/bus"));
        QDBusConnection::disconnectFromBus(QStringLiteral("silent-accessibility-bus"));
    }
    bool connected() const { return m_connection.isConnected(); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        ++calls;
        // True tells Qt that the message was handled, so Qt sends no error reply of its own and
        // the caller keeps waiting. Returning false would answer with an error and end the read.
        return true;
    }

    std::atomic<int> calls {0};

private:
    QDBusConnection m_connection;
};

} // namespace

// A bus that holds the accessibility read (a stopped bus launcher) holds no caller: start-up,
// a refresh and a request all return at once, the main thread keeps running, and the
// unanswered read says "unknown", never "not granted".
TEST_F(StorePermissions, SilentAccessibilityBusNeverHoldsTheMainThread)
{
    PrivateBus bus(root.path());
    ASSERT_FALSE(bus.address().isEmpty());
    auto silent = std::make_unique<SilentAccessibilityBus>(bus.address());
    ASSERT_TRUE(silent->connected());
    // Must be replaced before makeStore, which passes the services to the store. The two-minute
    // deadline is far longer than the waits below, so the read cannot end by timing out during the
    // test. The fixture's probe() does not fit this type.
    root.services().permissionProbe = std::make_shared<LinuxPermissionProbe>(LinuxPermissionProbe::Endpoints {
        .busAddress = bus.address(), .display = QString(), .deadline = std::chrono::minutes(2), .needsX11Input = false});
    DiagnosticLogging::setEnabled(true);

    AssistantStore& store = makeStore();
    // Proves that the first read is really stuck on the bus; without it, the calls below could run
    // before anything is held up.
    ASSERT_TRUE(waitUntil([&] { return silent->calls.load() == 1; })) << "the start-up read reaches the bus";
    // Both calls are made while the first read hangs. If either waited for the bus, the checks
    // below would not be reached in time.
    store.refreshPermissionStates();
    store.requestSystemPermission(SystemPermission::accessibility);
    EXPECT_EQ(store.permissionRequestInProgress(), SystemPermission::accessibility);
    bool pinged = false;
    // A zero timer fires only when the event loop runs, so pinged turning true shows that the main
    // thread still handles events.
    QTimer::singleShot(0, &store, [&] { pinged = true; });
    EXPECT_TRUE(waitUntil([&] { return pinged; }));
    // The read is still open at this point, so the checks so far were made during the hang and not
    // after it.
    EXPECT_TRUE(store.readingPermissions());
    EXPECT_FALSE(store.accessibilityKnown());
    EXPECT_FALSE(store.accessibilityTrusted());

    // The bus goes away without an answer: the held read ends, the ones behind it find no
    // owner; none of them knows the grant.
    silent.reset();
    // Waits for the read and the request alike, so neither is still using the bus when it is
    // destroyed at the end of the test body, before the fixture's store.
    ASSERT_TRUE(waitUntil([&] { return !store.readingPermissions() && !store.permissionRequestInProgress(); },
                          std::chrono::seconds(30)));
    EXPECT_FALSE(store.accessibilityKnown());
    EXPECT_FALSE(store.accessibilityTrusted());
    // The trace must keep "unknown" apart from "false": a failed read logged as ax=false would
    // claim a refusal that nobody reported.
    EXPECT_TRUE(store.debugTrace().filter(QStringLiteral("refreshPermissionStates ax=unknown")).size() >= 1);
    EXPECT_TRUE(store.debugTrace().filter(QStringLiteral("refreshPermissionStates ax=false")).isEmpty());
}
