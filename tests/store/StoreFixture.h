/*
 * Gives store tests a temporary data root, simulated platform services and a store that is built
 * when the test asks for it. A test first sets up the simulated services and the file on disk,
 * then calls makeStore, acts on the store and looks at the recording presenters or at onDisk. The
 * services are shared between the fixture and the store, so a change made through an accessor also
 * reaches a running store.
 */
#pragma once

#include "diagnostics/DiagnosticLogging.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedMicrophonePermission.h"
#include "platform/simulated/SimulatedPermissionProbe.h"
#include "platform/simulated/SimulatedSettingsOpener.h"
#include "store/AssistantStore.h"
#include "store/RecordingStorePresenters.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <memory>

// A data root with simulated platform services and a store on demand; logging mode off
// unless the test switches it on.
class StoreTest : public ::testing::Test {
protected:
    StoreTest()
    {
        // Logging mode is state outside the fixture, so it is reset here and again in the
        // destructor; otherwise one test's choice would reach the next.
        DiagnosticLogging::setEnabled(false);
        clock().setNow(QDateTime(QDate(2025, 1, 1), QTime(8, 30), Qt::UTC));
    }
    ~StoreTest() override { DiagnosticLogging::setEnabled(false); }

    SimulatedClock& clock() { return static_cast<SimulatedClock&>(*root.services().clock); }
    // The casts in these accessors are unchecked: a test that puts another implementation into
    // root.services() must not call the matching accessor afterwards.
    SimulatedPermissionProbe& probe()
    {
        return static_cast<SimulatedPermissionProbe&>(*root.services().permissionProbe);
    }
    SimulatedSettingsOpener& opener()
    {
        return static_cast<SimulatedSettingsOpener&>(*root.services().settingsOpener);
    }
    SimulatedMicrophonePermission& microphone()
    {
        return static_cast<SimulatedMicrophonePermission&>(*root.services().microphonePermission);
    }
    QString storePath() const { return root.orvaneFolder() + QStringLiteral("/store.json"); }

    void writeStoreFile(const QByteArray& bytes)
    {
        PrivateFiles::ensureFolder(root.orvaneFolder());
        QFile file(storePath());
        // ASSERT leaves this function alone, not the calling test. The file is closed, and its
        // bytes flushed, when it goes out of scope.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void writeStoreFile(const AssistantSnapshot& snapshot) { writeStoreFile(snapshot.encodeFile()); }

    // The returned reference is valid until the next makeStore call or the end of the test, since
    // the fixture owns the store.
    AssistantStore& makeStore()
    {
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        collaborators.idlePrompt = [] { return QStringLiteral("按下热键开始说话"); };
        collaborators.toast = toast;
        collaborators.makeGuidance = recordingGuidanceFactory(&guidance);
        store = std::make_unique<AssistantStore>(std::move(collaborators), storePath());
        return *store;
    }

    // The document on disk after every queued write.
    AssistantSnapshot onDisk()
    {
        // Needs a store from makeStore. Flushing first matters because writes are queued and the
        // file may lag behind.
        store->flushPersistence();
        auto decoded = AssistantSnapshot::decodeFile(TempDataRoot::readFile(storePath()));
        EXPECT_TRUE(decoded.has_value());
        // ASSERT cannot be used in a function that returns a value, so a failed decode is recorded
        // above and an empty snapshot lets the test go on.
        return decoded.value_or(AssistantSnapshot{});
    }

    TempDataRoot root;
    std::shared_ptr<RecordingReplyToastPresenter> toast = std::make_shared<RecordingReplyToastPresenter>();
    // Stays null until the factory given to the store fills it in, so tests check it before use.
    RecordingPermissionGuidance* guidance = nullptr;
    // Declared last and therefore destroyed first, while the root, the toast and the guidance
    // pointer that the factory writes to still exist.
    std::unique_ptr<AssistantStore> store;
};
