/*
 * Builds a PermissionGuidanceController whose collaborators read this fixture's members, so a test
 * steers it by changing those members and judges it by the counters. The grant, front and locator
 * callbacks use atomics, semaphores and a mutex, so they can be called from a thread other than
 * the test's. SetUp() makes a controller with application listing on; makeController() can be
 * called again for the other setting.
 */
#pragma once

#include "onboarding/permissions/PermissionGuidanceController.h"
#include "onboarding/SystemLog.h"
#include "support/ManualMainTimers.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMap>
#include <QSemaphore>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <mutex>

inline const QRectF settingsWindow(200, 100, 800, 600);

// A controller on the test's clock, with a scripted grant, opener, settings window and
// locator, and text widths that do not depend on the machine's fonts.
class GuidanceFixture : public ::testing::Test {
protected:
    using ms = std::chrono::milliseconds;
    void SetUp() override { makeController(true); }

    void makeController(bool listing)
    {
        // The old controller goes before the new one is built, so two of them never share the
        // timers and members.
        controller.reset();
        PermissionGuidanceController::Collaborators collaborators;
        collaborators.readAuthorization = [this](SystemPermission) {
            ++grantReads;
            // The read is counted before it blocks, so a rise in grantReads shows that a reader
            // has reached the gate. The grant is loaded after the gate, so the answer is that of
            // the moment of release.
            if (blockGrant)
                grantGate.acquire();
            return granted.load();
        };
        collaborators.openSettings = [this](SystemPermission permission) {
            opened.append(permission);
            return opens;
        };
        collaborators.authorizationChanged = [this] { ++authorizationChanges; };
        collaborators.followsSystemSettings = true;
        collaborators.settingsListApplications = listing;
        collaborators.settingsIsFrontmost = [this] {
            ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? frontLooksOnMainThread : frontLooksElsewhere);
            return frontmost.load();
        };
        collaborators.locateSettings = [this](QString, QString, SystemPermission) {
            // The run takes its number before the gate: run 1, held while run 2 passes, still gets
            // the answer meant for run 1. The mutex is locked only after the gate, or setAnswer()
            // would wait for a held run.
            const int run = ++locatorRuns;
            if (blockLocator)
                locatorGate.acquire();
            std::lock_guard lock(mutex);
            // Asking contains() first lets an empty answer count: after setAnswerFor(2,
            // std::nullopt), run 2 finds nothing even when the common answer is set.
            return answers.contains(run) ? answers.value(run) : answer;
        };
        collaborators.timers = &timers;
        collaborators.log = &log;
        collaborators.screens = [] { return QList<GuidanceScreen> {{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)}}; };
        collaborators.pointer = [] { return QPointF(100, 100); };
        collaborators.textWidth = [this](const QString&, PermissionGuidanceController::TextStyle style) {
            return style == PermissionGuidanceController::TextStyle::smallButton ? 100.0 : instructionWidth;
        };
        collaborators.application = {.name = QStringLiteral("Orvane"),
                                     .path = QStringLiteral("/usr/share/applications/orvane.desktop"),
                                     .canDrag = true};
        controller = std::make_unique<PermissionGuidanceController>(std::move(collaborators));
    }

    void setAnswer(std::optional<PermissionSettingsLocation> location)
    {
        std::lock_guard lock(mutex);
        answer = location;
    }
    // The answer of one run (counted from 1), before the common one.
    void setAnswerFor(int run, std::optional<PermissionSettingsLocation> location)
    {
        std::lock_guard lock(mutex);
        answers.insert(run, location);
    }

    // Shows the guidance and waits until the first locator answer (if any) is in.
    void guide(SystemPermission permission, bool settingsOpened = true)
    {
        controller->show(permission, settingsOpened);
        ASSERT_TRUE(waitUntil([&] { return controller->isMonitoring() && !controller->isLocating(); }));
    }

    QWidget* panel() const { return controller->panel(); }

    ManualMainTimers timers;
    RecordingSystemLog log;
    std::atomic<bool> granted {false};
    std::atomic<bool> frontmost {true};
    std::atomic<int> frontLooksOnMainThread {0};
    std::atomic<int> frontLooksElsewhere {0};
    std::atomic<int> grantReads {0};
    std::atomic<int> locatorRuns {0};
    std::atomic<bool> blockGrant {false};
    std::atomic<bool> blockLocator {false};
    QSemaphore grantGate;
    QSemaphore locatorGate;
    std::mutex mutex;
    std::optional<PermissionSettingsLocation> answer;
    QMap<int, std::optional<PermissionSettingsLocation>> answers;
    QList<SystemPermission> opened;
    bool opens = true;
    int authorizationChanges = 0;
    double instructionWidth = 100;
    // Declared last and so destroyed first, while the timers, log and gates its collaborators
    // refer to still exist.
    std::unique_ptr<PermissionGuidanceController> controller;
};

inline PermissionSettingsLocation windowOnly()
{
    return {.window = settingsWindow};
}

