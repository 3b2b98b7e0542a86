/*
 * Gives updater tests one object holding the store, engine, timers and idle source an AppUpdater
 * runs on, with plain fields a test sets to steer it. environment() turns those fields into the
 * updater's surroundings, makeUpdater() builds an updater from them, and startedUpdater() also
 * starts it on the store and attaches the recorder. Toasts and startedWell calls come back into
 * toasts and startsWell for the test to check.
 */
#pragma once

#include "account/AccountStoreError.h"
#include "updates/AppUpdater.h"
#include "platform/UserDefaults.h"
#include "platform/simulated/SimulatedUpdateEngine.h"
#include "platform/simulated/SimulatedUserIdle.h"
#include "store/AssistantStore.h"
#include "support/ManualMainTimers.h"
#include "support/TempDataRoot.h"

#include <QObject>
#include <QVariant>

#include <memory>

// A recorder stand-in: the updater reads these three properties.
class FakeRecorder final : public QObject {
public:
    FakeRecorder()
    {
        // These names are undeclared, so setProperty makes them dynamic properties; a read by name
        // gives false from the start, not an invalid QVariant.
        setProperty("isRecording", false);
        setProperty("isStarting", false);
        setProperty("isTranscribing", false);
    }
};

struct ShownToast {
    QString text;
    QString prompt;
};

// An installed copy's updater over the simulated engine, on timers and idle time the test
// moves itself.
class UpdaterFixture {
public:
    UpdaterFixture()
    {
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        store = std::make_unique<AssistantStore>(std::move(collaborators),
                                                 root.orvaneFolder() + QStringLiteral("/store.json"));
    }

    AppUpdater::Environment environment()
    {
        AppUpdater::Environment env;
        env.defaults = root.services().userDefaults;
        // Read once, when the environment is built, as are origin and kernel: a test sets them
        // before makeUpdater(). The lambdas read their fields at each call, so token, modal or
        // accountBusy can change under a running updater.
        env.appBuild = build;
        env.updatable = [this] { return updatable; };
        env.engine = engine;
        env.timers = &timers;
        env.idle = idle;
        env.origin = origin;
        env.accessToken = [this] { return token; };
        env.installationID = [this]() -> QString {
            if (installationFails)
                throw AccountStoreError(AccountStoreError::Kind::posix, 13);
            return installationID;
        };
        env.profileID = [this] { return profile; };
        env.accountBusy = [this] { return accountBusy; };
        env.modal = [this] { return modal; };
        env.showToast = [this](const QString& text, const QString& prompt, const QUuid&) {
            toasts.append({text, prompt});
        };
        env.kernelRelease = kernel;
        env.startedWell = [this] { ++startsWell; };
        return env;
    }

    AppUpdater& makeUpdater()
    {
        // A second call builds the new updater before the old one is destroyed; references to the
        // old one then dangle.
        updater = std::make_unique<AppUpdater>(environment());
        return *updater;
    }

    // Started, recorder attached, the first check not yet run.
    AppUpdater& startedUpdater()
    {
        makeUpdater();
        updater->start(store.get());
        updater->attach(&recorder);
        return *updater;
    }

    UserDefaults& defaults() { return *root.services().userDefaults; }

    TempDataRoot root;
    std::unique_ptr<AssistantStore> store;
    std::shared_ptr<SimulatedUpdateEngine> engine = std::make_shared<SimulatedUpdateEngine>();
    std::shared_ptr<SimulatedUserIdle> idle = std::make_shared<SimulatedUserIdle>();
    ManualMainTimers timers;
    FakeRecorder recorder;
    QString build = QStringLiteral("120");
    QString kernel = QStringLiteral("6.1.0-18-amd64");
    bool updatable = true;
    QUrl origin;
    std::optional<QString> token;
    bool installationFails = false;
    QString installationID = QStringLiteral("7B0E4C1A-0000-4000-8000-000000000001");
    std::optional<QString> profile;
    bool accountBusy = false;
    bool modal = false;
    QList<ShownToast> toasts;
    // How often the updater said that this start runs well.
    int startsWell = 0;
    // Declared last so that it is destroyed first, while the timers, recorder and store it was
    // given pointers to still exist.
    std::unique_ptr<AppUpdater> updater;
};
