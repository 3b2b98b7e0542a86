#pragma once

#include "chat/panel/ChatComposerTextEdit.h"
#include "chat/panel/ChatPanelController.h"
#include "chat/panel/ChatPanelWindow.h"
#include "platform/simulated/input/SimulatedClickMonitor.h"
#include "platform/simulated/input/SimulatedEscapeMonitor.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "store/AssistantStore.h"
#include "store/RecordingStorePresenters.h"
#include "support/CapturedLog.h"
#include "support/ManualMainTimers.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

// A chat panel on one 1440 × 900 screen (visible frame the whole screen, y upwards), the
// test's own timers, clipboard, left-button state and data folder.
class ChatPanelFixture : public ::testing::Test {
protected:
    using ms = std::chrono::milliseconds;

    ChatPanelFixture()
    {
        screens->setScreens({{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900)}});
        screens->setPointer(QPointF(700, 400));
        AssistantStore::Collaborators collaborators;
        collaborators.platform = root.services();
        collaborators.toast = std::make_shared<RecordingReplyToastPresenter>();
        collaborators.makeGuidance = recordingGuidanceFactory();
        store = std::make_unique<AssistantStore>(std::move(collaborators), root.orvaneFolder() + QStringLiteral("/store.json"));
    }

    ChatPanelController& controller()
    {
        if (!m_controller) {
            m_controller = std::make_unique<ChatPanelController>(ChatPanelController::Services {
                .screens = screens,
                .escapeMonitor = escape,
                .clickMonitor = clicks,
                .pasteboard = &pasteboard,
                .timers = &timers,
                .defaults = root.services().userDefaults.get(),
                .logger = &log.logger(),
                .leftButtonDown = [this] { return leftButtonDown; },
                .setPreparationBlocked = [this](bool blocked) { preparationBlocked = blocked; },
                .attachmentFolder = attachmentFolder(),
                .applications = applications,
            });
        }
        return *m_controller;
    }

    void advance(ms by)
    {
        timers.advance(by);
        QCoreApplication::processEvents();
    }

    QString attachmentFolder() const { return root.orvaneFolder() + QStringLiteral("/Screenshots"); }

    // Stored chat history: a user request and its answer per prompt.
    void storeConversation(const QStringList& prompts, bool withAnswers = true)
    {
        AssistantSnapshot snapshot = store->snapshot();
        QDateTime& at = m_noteTime;
        for (const QString& prompt : prompts) {
            AssistantNote request;
            request.text = prompt;
            request.role = NoteRole::user;
            request.activity = NoteActivity::assistant;
            request.createdAt = at = at.addSecs(1);
            snapshot.notes.append(request);
            if (withAnswers) {
                AssistantNote answer;
                answer.text = QStringLiteral("answer to ") + prompt;
                answer.role = NoteRole::assistant;
                answer.activity = NoteActivity::assistant;
                answer.createdAt = at = at.addSecs(1);
                snapshot.notes.append(answer);
            }
        }
        store->setSnapshot(snapshot);
    }

    TempDataRoot root;
    std::shared_ptr<SimulatedPointerScreens> screens = std::make_shared<SimulatedPointerScreens>();
    std::shared_ptr<SimulatedEscapeMonitor> escape = std::make_shared<SimulatedEscapeMonitor>();
    std::shared_ptr<SimulatedClickMonitor> clicks = std::make_shared<SimulatedClickMonitor>();
    SimulatedPasteboard pasteboard;
    ManualMainTimers timers;
    CapturedLog log;
    std::unique_ptr<AssistantStore> store;
    bool leftButtonDown = false;
    bool preparationBlocked = false;
    // The desktop's applications, set before the controller is made; none by default.
    std::shared_ptr<RunningApplications> applications;

private:
    std::unique_ptr<ChatPanelController> m_controller;
    QDateTime m_noteTime = QDateTime::currentDateTimeUtc().addSecs(-1000);
};
