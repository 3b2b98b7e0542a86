#include "StoreFixture.h"

#include "support/WaitUntil.h"

class StorePermissions : public StoreTest {};

// One row per request flow on the simulated platform.
TEST_F(StorePermissions, RequestFlows)
{
    const QString manualMicrophone = QStringLiteral("无法打开系统设置。请手动进入系统设置 → 麦克风。");
    const struct {
        const char* name;
        SystemPermission permission;
        MicrophoneAuthorization microphone;
        bool screen;
        bool accessibility;
        bool grants;
        bool openerFails;
        QList<SystemPermission> opened;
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
        {"accessibility refused opens its page", SystemPermission::accessibility, MicrophoneAuthorization::authorized,
         true, false, false, false, {SystemPermission::accessibility}, QString()},
        {"accessibility granted on request", SystemPermission::accessibility, MicrophoneAuthorization::authorized, true,
         false, true, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataRoot fresh;
        AssistantStore::Collaborators collaborators;
        collaborators.platform = fresh.services();
        RecordingPermissionGuidance* shown = nullptr;
        collaborators.makeGuidance = recordingGuidanceFactory(&shown);
        auto& mic = static_cast<SimulatedMicrophonePermission&>(*fresh.services().microphonePermission);
        auto& probe = static_cast<SimulatedPermissionProbe&>(*fresh.services().permissionProbe);
        auto& opener = static_cast<SimulatedSettingsOpener&>(*fresh.services().settingsOpener);
        mic.setStatus(c.microphone);
        probe.setScreenCaptureAuthorized(c.screen);
        probe.setAccessibilityTrusted(c.accessibility);
        probe.setRequestGrants(c.grants, c.grants);
        opener.setFails(c.openerFails);
        AssistantStore store(std::move(collaborators), fresh.orvaneFolder() + QStringLiteral("/store.json"));

        store.requestSystemPermission(c.permission);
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
    microphone().setRequestAnswer(std::nullopt);
    probe().setAccessibilityTrusted(false);
    AssistantStore& store = makeStore();
    store.requestSystemPermission(SystemPermission::microphone);
    EXPECT_EQ(store.permissionRequestInProgress(), SystemPermission::microphone);
    EXPECT_EQ(store.permissionGuidance().value(SystemPermission::microphone), QStringLiteral("请在系统弹窗中选择允许。"));

    store.requestSystemPermission(SystemPermission::accessibility);
    EXPECT_EQ(probe().accessibilityRequests(), 0) << "a second request while the microphone asks is ignored";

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
    microphone().answerPending(false);
    EXPECT_TRUE(waitUntil([&] { return !store.permissionRequestInProgress().has_value(); }));
    EXPECT_EQ(opener().openedPages(), QList<SystemPermission>{SystemPermission::microphone});
    ASSERT_NE(guidance, nullptr);
    ASSERT_EQ(guidance->shown.size(), 1);
    EXPECT_TRUE(guidance->shown.first().settingsOpened);
    EXPECT_TRUE(store.permissionGuidance().contains(SystemPermission::microphone));

    microphone().setStatus(MicrophoneAuthorization::authorized);
    guidance->authorizationChanged();
    EXPECT_TRUE(store.microphoneAuthorized());
    EXPECT_FALSE(store.permissionGuidance().contains(SystemPermission::microphone));
}

TEST_F(StorePermissions, RefreshLineShowsTheRawMicrophoneStatus)
{
    DiagnosticLogging::setEnabled(true);
    microphone().setStatus(MicrophoneAuthorization::denied);
    AssistantStore& store = makeStore();
    store.refreshPermissionStates();
    EXPECT_TRUE(store.debugTrace().last().endsWith(QStringLiteral("refreshPermissionStates ax=true mic=false micStatus=2 screen=true")));
}
