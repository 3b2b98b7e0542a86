#pragma once

#include <QWidget>

#include <functional>

class AssistantStore;
class FeedbackButton;
class MainTimers;
class QLabel;

// Re-reads the three permissions on a click, then confirms for 3 s with a check mark and
// how many of the three are now on. The guide gives it an action run after each refresh.
class PermissionRefreshButton final : public QWidget {
    Q_OBJECT
public:
    static constexpr int confirmationMs = 3000;

    explicit PermissionRefreshButton(AssistantStore& store, std::function<void()> onRefresh = {},
                                     QWidget* parent = nullptr);

    // Where the 3 s come from; the event loop unless a test gives its own.
    void setTimers(MainTimers& timers) { m_timers = &timers; }
    bool completed() const { return m_completed; }
    FeedbackButton* button() const { return m_button; }
    QLabel* countLine() const { return m_count; }

private:
    void clicked();
    void render();

    AssistantStore& m_store;
    std::function<void()> m_onRefresh;
    MainTimers* m_timers;
    quint64 m_completionID = 0;
    bool m_completed = false;
    FeedbackButton* m_button;
    QLabel* m_count;
};
