/*
 * Plays an app relaunch with AppUpdater objects: one saves its state into UserDefaults under a
 * temporary data root, and a later one reads it back. saveState() does the writing, while start()
 * does the restoring, the reporting and the clearing of keys, so each check after start() looks at
 * the store, the window, the recorded calls and the keys still present. The last test covers
 * ChatAttachmentPaths, which reads from the same defaults.
 */
#include "app/ChatPanelPort.h"
#include "updates/AppUpdater.h"
#include "updates/ChatPanelSeam.h"
#include "platform/UserDefaults.h"
#include "store/AssistantStore.h"
#include "support/TempDataRoot.h"

#include <QMainWindow>

#include <gtest/gtest.h>

namespace {

class RecordingChatPanel final : public ChatPanelSeam {
public:
    void saveForAppUpdate() override { ++saves; }
    void restoreAfterAppUpdate(AssistantStore&) override { ++restores; }
    int saves = 0;
    int restores = 0;
};

// Members are built in declaration order, so root exists before the constructor body asks it for
// services and a folder, and it outlives the store, which is destroyed first.
class RelaunchState : public ::testing::Test {
protected:
    RelaunchState()
    {
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        store = std::make_unique<AssistantStore>(std::move(collaborators),
                                                 root.orvaneFolder() + QStringLiteral("/store.json"));
        window.resize(900, 640);
    }

    // Each call gives a new updater over the same defaults, so two calls stand for two runs of the
    // app; build is the number that run reports as its own. The callbacks capture this, so an
    // updater must not outlive the fixture, which is why the tests hold it in locals.
    std::unique_ptr<AppUpdater> updater(const QString& build = QStringLiteral("120"))
    {
        AppUpdater::Environment environment;
        environment.defaults = root.services().userDefaults;
        environment.appBuild = build;
        // hasWindow is read when the callback runs, so a test can take the window away without
        // building another updater.
        environment.mainWindow = [this]() -> QWidget* { return hasWindow ? &window : nullptr; };
        environment.showMainWindow = [this](const QString& reason) {
            shownFor.append(reason);
            window.show();
        };
        environment.chatPanel = chat;
        return std::make_unique<AppUpdater>(std::move(environment));
    }
    UserDefaults& defaults() { return *root.services().userDefaults; }
    // Collects which of the seven restore keys are present; an empty list means the restore used
    // them up or nothing was saved. The chat attachment key of the last test is not among them.
    QStringList updateKeys()
    {
        QStringList present;
        for (const QString& key : {AppUpdater::pendingKey, AppUpdater::draftKey, AppUpdater::sectionKey,
                                   AppUpdater::frameKey, AppUpdater::visibleKey, AppUpdater::expectedBuildKey,
                                   AppUpdater::resultTicketKey}) {
            if (defaults().contains(key))
                present.append(key);
        }
        return present;
    }

    TempDataRoot root;
    std::unique_ptr<AssistantStore> store;
    QMainWindow window;
    bool hasWindow = true;
    QStringList shownFor;
    // The fixture keeps its own pointer, so the counts can still be read once an updater is gone.
    std::shared_ptr<RecordingChatPanel> chat = std::make_shared<RecordingChatPanel>();
};

} // namespace

TEST_F(RelaunchState, SavedStateComesBackAtTheNextStartAndIsReported)
{
    store->setDraftText(QStringLiteral("半句话"));
    store->setSelectedSection(AppSection::account);
    window.setGeometry(40, 50, 900, 640);
    window.show();
    {
        // The inner scope destroys the first updater before the second exists, leaving the
        // defaults to carry the state as they would between two processes.
        auto before = updater();
        // Equal to the build the second updater is given, which is what makes the outcome
        // "installed" rather than "startup_failed".
        before->setExpectedBuild(QStringLiteral("120"));
        before->setDownloadTicket(QStringLiteral("T-1"));
        before->start(store.get());
        before->saveState();
    }
    EXPECT_EQ(chat->saves, 1);
    // The frame is stored as text, origin first and then size: x 40, y 50, width 900, height 640.
    EXPECT_EQ(defaults().stringValue(AppUpdater::frameKey), std::optional<QString>(QStringLiteral("{{40, 50}, {900, 640}}")));

    // Draft, section, visibility and geometry are all moved off their saved values, so the checks
    // below can pass only if start() puts them back.
    store->setDraftText(QString());
    store->setSelectedSection(AppSection::settings);
    window.hide();
    window.setGeometry(0, 0, 880, 620);
    auto after = updater(QStringLiteral("120"));
    after->start(store.get());
    EXPECT_EQ(store->draftText(), QStringLiteral("半句话"));
    EXPECT_EQ(store->selectedSection(), AppSection::account);
    EXPECT_EQ(window.geometry(), QRect(40, 50, 900, 640));
    EXPECT_EQ(shownFor, QStringList {QStringLiteral("appUpdateRestore")});
    EXPECT_EQ(chat->restores, 1);
    // Fatal on purpose: first() on an empty list would be undefined.
    ASSERT_EQ(after->sentEvents().size(), 1);
    EXPECT_EQ(after->sentEvents().first().event, QStringLiteral("installed"));
    EXPECT_EQ(after->sentEvents().first().ticket, QStringLiteral("T-1"));
    EXPECT_EQ(after->sentEvents().first().build, QStringLiteral("120"));
    EXPECT_TRUE(updateKeys().isEmpty());
    // The ticket stays for a failure reported later in the same run.
    after->sendEvent(QStringLiteral("failed"));
    EXPECT_EQ(after->sentEvents().last().ticket, QStringLiteral("T-1"));
    // Updates stay off on this copy, restore or not.
    EXPECT_FALSE(after->enabled());
}

TEST_F(RelaunchState, RestoreOutcomes)
{
    struct Case {
        const char* name;
        QVariantMap stored;
        QStringList events; // empty: nothing reported
        // Without a value the section is not checked for that case.
        std::optional<AppSection> section;
        bool shown;
    };
    const QString pending = AppUpdater::pendingKey;
    // All cases run as build 120. An expected 121 therefore gives "startup_failed", as does a
    // ticket with no expected build, while a missing ticket silences the report but not the
    // restore.
    const Case cases[] = {
        {"no pending marker", {{AppUpdater::resultTicketKey, QStringLiteral("T")}, {AppUpdater::draftKey, QStringLiteral("d")}},
         {}, std::nullopt, false},
        {"ticket without expected build", {{pending, true}, {AppUpdater::resultTicketKey, QStringLiteral("T")}},
         {QStringLiteral("startup_failed")}, std::nullopt, false},
        {"another build came up",
         {{pending, true}, {AppUpdater::resultTicketKey, QStringLiteral("T")}, {AppUpdater::expectedBuildKey, QStringLiteral("121")}},
         {QStringLiteral("startup_failed")}, std::nullopt, false},
        {"no ticket: restored, not reported",
         {{pending, true}, {AppUpdater::sectionKey, QStringLiteral("dictionary")}, {AppUpdater::visibleKey, true}},
         {}, AppSection::dictionary, true},
        {"a section that names none", {{pending, true}, {AppUpdater::sectionKey, QStringLiteral("timeline")}}, {},
         AppSection::account, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so what an earlier case showed or selected has to be reset.
        // Starting from account also proves that "dictionary" changes the section and that the
        // unknown "timeline" leaves it alone.
        shownFor.clear();
        store->setSelectedSection(AppSection::account);
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            defaults().setValue(it.key(), it.value());
        auto restoring = updater(QStringLiteral("120"));
        restoring->start(store.get());
        QStringList events;
        for (const auto& sent : restoring->sentEvents())
            events.append(sent.event);
        EXPECT_EQ(events, c.events);
        if (c.section) {
            EXPECT_EQ(store->selectedSection(), *c.section);
        }
        EXPECT_EQ(!shownFor.isEmpty(), c.shown);
        // With the pending marker the keys are cleared whatever the outcome, failed starts
        // included. Without it start() leaves them: the first case still has its two keys, and
        // they are removed by hand so that the next case doesn't inherit them.
        if (c.stored.contains(pending)) {
            EXPECT_TRUE(updateKeys().isEmpty());
        } else {
            EXPECT_EQ(updateKeys().size(), c.stored.size());
            for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
                defaults().remove(it.key());
        }
    }
}

TEST_F(RelaunchState, AHiddenWindowKeepsItsFrameAndAMissingStoreSkipsTheStoreParts)
{
    defaults().setValue(AppUpdater::pendingKey, true);
    defaults().setValue(AppUpdater::frameKey, QStringLiteral("{{10, 20}, {1000, 700}}"));
    // A stored false keeps the window from being shown, yet its frame is still applied.
    defaults().setValue(AppUpdater::visibleKey, false);
    defaults().setValue(AppUpdater::draftKey, QStringLiteral("草稿"));
    auto restoring = updater();
    restoring->start(nullptr);
    EXPECT_TRUE(shownFor.isEmpty());
    EXPECT_EQ(window.geometry(), QRect(10, 20, 1000, 700));
    EXPECT_EQ(chat->restores, 0);
    // The draft is not held back for a later start: its key is cleared below even though no store
    // received it.
    EXPECT_TRUE(store->draftText().isEmpty());
    EXPECT_TRUE(updateKeys().isEmpty());
}

TEST_F(RelaunchState, SavingWithoutAStoreWritesNothingAndWithoutAWindowNoFrame)
{
    {
        auto saving = updater();
        saving->start(nullptr);
        saving->saveState();
        // Not even the pending marker is written, so the next start would find nothing to restore.
        EXPECT_TRUE(updateKeys().isEmpty());
        EXPECT_EQ(chat->saves, 0);
    }
    hasWindow = false;
    auto saving = updater();
    saving->start(store.get());
    saving->saveState();
    // With no window, visibility is stored as an explicit false while the frame key is left out.
    EXPECT_EQ(defaults().boolValue(AppUpdater::visibleKey), std::optional<bool>(false));
    EXPECT_FALSE(defaults().contains(AppUpdater::frameKey));
    // Neither setExpectedBuild() nor setDownloadTicket() was called, so these two keys stay
    // absent.
    EXPECT_FALSE(defaults().contains(AppUpdater::expectedBuildKey));
    EXPECT_FALSE(defaults().contains(AppUpdater::resultTicketKey));
    EXPECT_EQ(defaults().boolValue(AppUpdater::pendingKey), std::optional<bool>(true));
}

// The launch's screenshot prune runs before the chat panel exists: what the last process
// kept for the update is protected from the first read, and the panel's reader takes over.
TEST_F(RelaunchState, TheLaunchPruneIsSeededWithTheAttachmentsKeptForTheUpdate)
{
    EXPECT_TRUE(ChatAttachmentPaths().read().isEmpty()) << "no defaults: nothing kept";
    EXPECT_TRUE(ChatAttachmentPaths(&defaults()).read().isEmpty()) << "no update: nothing kept";

    const QString kept = root.filePath(QStringLiteral("attachments/kept.png"));
    // Stored with a "./" step in it: the path has to come back in its plain form, or comparing it
    // with a real file's path would miss.
    defaults().setValue(QStringLiteral("updates.restore.chatAttachments"),
                        QStringList {root.filePath(QStringLiteral("attachments/./kept.png"))});
    ChatAttachmentPaths paths(&defaults());
    EXPECT_EQ(paths.read(), QSet<QString> {kept});

    // The reader's answer replaces the stored paths rather than adding to them, so kept.png is no
    // longer in the set.
    paths.setReader([] { return QSet<QString> {QStringLiteral("/pending.png")}; });
    EXPECT_EQ(paths.read(), QSet<QString> {QStringLiteral("/pending.png")});
}
