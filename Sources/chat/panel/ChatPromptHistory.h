#pragma once

#include <QString>

#include <optional>

class AppLogger;
class AssistantStore;
class ChatPanelModel;

// Up and Down in the chat composer: the earlier prompts of the conversation, newest first,
// then back to the draft that was being written. Main thread.
class ChatPromptHistory final {
public:
    enum class Direction { up, down };

    // One step through the store's user prompts into the model's draft.
    void step(Direction direction, const AssistantStore* store, ChatPanelModel& model, AppLogger& logger);
    // A send, a new draft or a show ends browsing.
    void end();

private:
    std::optional<int> m_cursor;
    QString m_draftBefore;
};
