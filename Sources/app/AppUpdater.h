#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AssistantStore;
class ChatPanelSeam;
class QWidget;
class UserDefaults;

// The updater as the rest of the program sees it: its published state, the menu's two
// commands, the answer to a quit, and the state kept across an update's relaunch. This
// build installs no updates ("本地测试包不自动更新"); checking and installing do nothing,
// but a relaunch state left by an update is restored and reported at every start.
class AppUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY stateChanged)

public:
    enum class TerminateReply { now, later };

    static inline const QString pendingKey = QStringLiteral("updates.restore.pending");
    static inline const QString draftKey = QStringLiteral("updates.restore.draft");
    static inline const QString sectionKey = QStringLiteral("updates.restore.section");
    static inline const QString frameKey = QStringLiteral("updates.restore.frame");
    static inline const QString visibleKey = QStringLiteral("updates.restore.visible");
    static inline const QString expectedBuildKey = QStringLiteral("updates.expectedBuild");
    static inline const QString resultTicketKey = QStringLiteral("updates.resultTicket");

    struct Environment {
        std::shared_ptr<UserDefaults> defaults;
        // The build now running.
        QString appBuild;
        // The main window when it exists.
        std::function<QWidget*()> mainWindow;
        // Creates and brings the main window forward for the given reason.
        std::function<void(const QString& reason)> showMainWindow;
        std::shared_ptr<ChatPanelSeam> chatPanel;
    };

    // One report of the update service, as it would be sent.
    struct SentEvent {
        QString event;
        QString ticket;
        QString build;
    };

    explicit AppUpdater(Environment environment, QObject* parent = nullptr);

    QString status() const { return m_status; }
    bool checking() const { return m_checking; }
    bool ready() const { return m_ready; }
    // Only a published build installed by the update service updates itself.
    virtual bool enabled() const { return false; }

    // Keeps the store and restores a relaunch state; then shows why nothing updates.
    virtual void start(AssistantStore* store);
    virtual void check() {}
    virtual void installNow() {}
    // The recorder whose activity would hold an installation back.
    virtual void attach(QObject* recorder) { Q_UNUSED(recorder); }
    // `later` promises `terminationReplied` afterwards.
    virtual TerminateReply shouldTerminate() { return TerminateReply::now; }

    void saveState();
    void restoreState();
    // Reports an event of the current ticket; nothing without a ticket.
    virtual void sendEvent(const QString& event);
    QList<SentEvent> sentEvents() const { return m_sent; }

    std::optional<QString> expectedBuild() const { return m_expectedBuild; }
    void setExpectedBuild(std::optional<QString> build) { m_expectedBuild = std::move(build); }
    std::optional<QString> downloadTicket() const { return m_downloadTicket; }
    void setDownloadTicket(std::optional<QString> ticket) { m_downloadTicket = std::move(ticket); }

    // "{{x, y}, {w, h}}", the form the frame is kept in.
    static QString frameText(const QRect& frame);
    static std::optional<QRect> frameFromText(const QString& text);

signals:
    void stateChanged();
    // The answer to a quit that was told `later`: end now, or keep running.
    void terminationReplied(bool terminate);

protected:
    void setStatus(const QString& status);
    void setState(bool checking, bool ready);

    Environment m_environment;
    QPointer<AssistantStore> m_store;

private:
    QString m_status;
    bool m_checking = false;
    bool m_ready = false;
    bool m_started = false;
    std::optional<QString> m_expectedBuild;
    std::optional<QString> m_downloadTicket;
    QList<SentEvent> m_sent;
};
