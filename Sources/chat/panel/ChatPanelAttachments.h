#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class AssistantStore;
class ChatPanelController;
class ChatPanelModel;

// The chat panel's images for the next message: up to four files, from the clipboard, a
// file dialog or a captured screen region; and the files not to be pruned (pending, in
// flight, kept for a relaunch). Main thread, but for the protected paths' reader.
class ChatPanelAttachments final : public QObject {
    Q_OBJECT
public:
    explicit ChatPanelAttachments(ChatPanelController& owner);

    bool canAdd();
    void append(const QList<QUrl>& urls, const QString& source);
    void remove(const QUrl& url);
    // True when the clipboard's images were taken (or refused); false when it held none.
    QCoro::Task<bool> paste();
    // Ctrl+V: the images, else the clipboard's text typed into the composer.
    QCoro::Task<> pasteIntoComposer();
    void choose();
    QCoro::Task<> captureScreenshot(AssistantStore& store);

    // The reader may be called on any thread.
    std::function<QSet<QString>()> protectedPathsReader() const;
    // The pending files, kept across a relaunch (none: nothing kept).
    void setSavedForUpdate(const QStringList& paths);

private:
    ChatPanelModel& model() const;
    void updateProtectedPaths();
    void log(const QString& line) const;

    ChatPanelController& m_owner;
    struct SharedPaths {
        QMutex mutex;
        QSet<QString> current;
        QSet<QString> savedForUpdate;
    };
    std::shared_ptr<SharedPaths> m_protectedPaths = std::make_shared<SharedPaths>();
};
