/*
 * Provides the fixtures the hot-key tests share: simulated collaborators with a captured log, and
 * a rig that builds a HotKeyManager on them. A test may prepare the fakes first, then calls one of
 * the create functions, and afterwards reads the results from the registrar, the defaults or the
 * log. The manager works on the rig's own members, so a test can change the clock or key state
 * under a running manager.
 */
#pragma once

#include "hotkeys/HotKeyAction.h"
#include "hotkeys/HotKeyAudioPreparationRelay.h"
#include "hotkeys/HotKeyDiagnosticLog.h"
#include "hotkeys/HotKeyManager.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/input/SimulatedHotKeyEnvironment.h"
#include "platform/simulated/input/SimulatedHotKeyRegistrar.h"
#include "platform/simulated/input/SimulatedKeyboardEventTaps.h"
#include "platform/simulated/input/SimulatedKeyStateReader.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "support/CapturedLog.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>
#include <ostream>

// GoogleTest finds this by argument type and uses it in failure messages. Modifiers are in hex, so
// Option+K prints as {40, 0x800, "k"}; the stream is set back to decimal for whatever follows.
inline void PrintTo(const HotKeyBinding& binding, std::ostream* os)
{
    *os << "{" << binding.keyCode << ", 0x" << std::hex << binding.modifiers << std::dec << ", \""
        << binding.keyLabel.toStdString() << "\"}";
}

// Simulated defaults, registrar, key state and clock, and a log of their own: what the
// hot-key parts are built on.
struct HotKeyFakes {
    SimulatedUserDefaults defaults;
    SimulatedHotKeyRegistrar registrar;
    SimulatedKeyStateReader keys;
    SimulatedClock clock;
    CapturedLog captured;
    // Must stay below captured, whose logger it is built from: members are initialised in the
    // order they are declared.
    HotKeyDiagnosticLog log {captured.logger()};

    QStringList linesWith(const QString& part)
    {
        // Flushed first so that lines still pending are included. The filter is a case-sensitive
        // substring match.
        log.flush();
        return captured.lines().filter(part);
    }
};

// A manager on the fakes.
struct ManagerRig : HotKeyFakes {
    HotKeyAudioPreparationRelay relay;
    SimulatedKeyboardEventTaps taps;
    SimulatedSystemFnSetting fnSetting;
    SimulatedHotKeyEnvironment environment;
    // Declared last so that it is destroyed first, while the fakes it works on still exist.
    std::unique_ptr<HotKeyManager> manager;

    HotKeyManager& create()
    {
        // A second call replaces the manager, and references returned earlier are then invalid.
        // The optional collaborators, such as the event taps, are left unset.
        manager = std::make_unique<HotKeyManager>(
            HotKeyManager::Collaborators {defaults, registrar, keys, clock, log, relay});
        return *manager;
    }
    // With the Fn engine's taps; the test runs the state poll itself.
    HotKeyManager& createWithTaps()
    {
        HotKeyManager::Collaborators collaborators {defaults, registrar, keys, clock, log, relay};
        collaborators.eventTaps = &taps;
        collaborators.systemFnSetting = &fnSetting;
        collaborators.environment = &environment;
        collaborators.functionStatePollIntervalMs = 0;
        manager = std::make_unique<HotKeyManager>(collaborators);
        return *manager;
    }
    QStringList lines()
    {
        log.flush();
        return captured.lines();
    }

    // Stores data the way the program does: JSON bytes.
    void storeSingle(HotKeyAction action, const HotKeyBinding& binding)
    {
        // One JSON object under the action's single-binding key; storeList() writes an array under
        // a separate key.
        defaults.setValue(HotKeyManager::userDefaultsKey(action), QJsonDocument(binding.toJson()).toJson());
    }
    void storeList(HotKeyAction action, const QList<HotKeyBinding>& list)
    {
        QJsonArray array;
        for (const HotKeyBinding& b : list)
            array.append(b.toJson());
        // An empty list is stored as an empty array, which is not the same as having no value.
        defaults.setValue(HotKeyManager::userDefaultsListKey(action), QJsonDocument(array).toJson());
    }
};
