#pragma once

#include "platform/wayland/PortalShortcut.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <memory>

// The desktop portal (org.freedesktop.portal.Desktop) on a test's private bus, scripted
// per method: GlobalShortcuts, RemoteDesktop and Screenshot, with their Requests and
// Sessions; on request the host Registry of xdg-desktop-portal 1.21 and its app-id rule.
// Each Request method answers at once with its handle and sends the scripted Response
// afterwards (or never). As the interface says, a shortcut session holds (lists, and is
// activated for) only the shortcuts bound in it; Plasma's keeping of them per session
// token across sessions is a mode of its own. Lives on the test's thread.
class FakeDesktopPortal final : public QDBusVirtualObject {
public:
    enum class Answer { grant, refuse, cancel, never, callError };

    // Registers the portal's name on a connection of its own to `busAddress`.
    explicit FakeDesktopPortal(const QString& busAddress);
    ~FakeDesktopPortal() override;
    bool isRegistered() const { return m_registered; }

    // Script.
    void setAnswer(const QString& method, Answer answer) { m_answers.insert(method, answer); }
    // Interfaces the portal offers; the rest answer UnknownMethod.
    void removeInterface(const QString& interface) { m_interfaces.remove(interface); }
    // Plasma 5.27-6.0: shortcuts are registered only from CreateSession's "shortcuts".
    void setShortcutsOnlyFromCreateSession(bool on) { m_plasmaQuirk = on; }
    // Plasma 5.27: the shortcuts bound in a session are kept for its session token, and
    // every later session with that token (also after the program's restart) holds them.
    void keepShortcutsPerToken(bool on) { m_keepPerToken = on; }
    // The GlobalShortcuts interface's version property ("Get" answered never: no answer);
    // 2 adds ConfigureShortcuts.
    void setShortcutsVersion(uint version) { m_shortcutsVersion = version; }
    // The trigger the desktop reports for a shortcut id.
    void setTrigger(const QString& id, const QString& trigger) { m_triggers.insert(id, trigger); }
    void setRestoreTokenToGive(const QString& token) { m_tokenToGive = token; }
    // xdg-desktop-portal 1.21: org.freedesktop.host.portal.Registry, whose Register is
    // taken only as a connection's first call and only once; setAnswer("Register", refuse)
    // refuses it as for an id without a desktop entry.
    void offerRegistry() { m_interfaces.insert(QStringLiteral("org.freedesktop.host.portal.Registry")); }
    // GlobalShortcuts and RemoteDesktop refuse CreateSession ("An app id is required") to
    // a caller that registered no app id.
    void requireAppId(bool on) { m_requireAppId = on; }
    // The file whose URI the Screenshot method answers with.
    void setScreenshotFile(const QString& path) { m_screenshotFile = path; }
    // Each Screenshot answers with a new copy of this picture, as the desktop writes one.
    void setScreenshotCopiedFrom(const QString& picture) { m_screenshotPicture = picture; }
    // The key call with this index (0 = the first) fails; -1: none does.
    void failKeyCall(int index) { m_failingKeyCall = index; }
    // The method's Response comes this long after its handle (a desktop slow to answer).
    void delayResponse(const QString& method, std::chrono::milliseconds delay) { m_responseDelays.insert(method, delay); }
    // Every key call is answered this long after it was taken.
    void delayKeyAnswers(std::chrono::milliseconds delay) { m_keyDelay = delay; }

    // An interface of the test's own on the portal's object (the Clipboard, say), asked
    // first for every message on it; told of each RemoteDesktop Start (whose results it may
    // add to) and of every key after it was answered. Not owned.
    class Extension {
    public:
        virtual ~Extension() = default;
        virtual bool handle(const QDBusMessage& message, const QDBusConnection& connection) = 0;
        virtual void started(const QString& session, const QString& caller, QVariantMap& results) = 0;
        virtual void key(const QString& session, int code, uint state) = 0;
    };
    void setExtension(Extension* extension) { m_extension = extension; }
    QDBusConnection& connection() { return *m_connection; }

    // Signals of the GlobalShortcuts session most recently created, for a shortcut it holds.
    void activate(const QString& id);
    void deactivate(const QString& id);
    void changeTrigger(const QString& id, const QString& trigger);
    // Every session dies as with a crashed desktop backend: with `notify` each sends
    // Closed; without, the front end keeps them, and keys sent to one are taken without an
    // error and reach nobody (KDE's behaviour).
    void loseSessions(bool notify);

    // What it was asked.
    int calls(const QString& method) const { return m_calls.value(method); }
    QVariantMap lastOptions(const QString& method) const { return m_options.value(method); }
    QStringList boundShortcuts() const { return m_bound; }
    // The session of each ConfigureShortcuts taken, and the parent window it named.
    QList<QPair<QString, QString>> configuredSessions() const { return m_configured; }
    // Evdev codes with 1 (pressed) or 0 (released), in order.
    QList<QPair<int, uint>> keys() const { return m_keys; }
    int closedRequests() const { return m_closedRequests; }
    // The app id each caller (by unique name) registered.
    QHash<QString, QString> registeredApplications() const { return m_registered_apps; }
    int closedSessions() const { return m_closedSessions; }
    // Every caller (by unique name) of anything on the portal's object, its Clipboard and
    // the Registry too, with the members it called in order.
    QHash<QString, QStringList> callsBySender() const { return m_callsBySender; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString requestPath(const QDBusMessage& message, const QVariantMap& options) const;
    QString sessionPath(const QDBusMessage& message, const QVariantMap& options) const;
    // Replies with the handle, then sends the scripted Response.
    void answerRequest(const QDBusMessage& message, const QString& method, const QVariantMap& options,
                       const QVariantMap& results);
    void emitShortcutSignal(const QString& member, const QVariantList& arguments);

    QString m_connectionName;
    std::unique_ptr<QDBusConnection> m_connection;
    Extension* m_extension = nullptr;
    bool m_registered = false;
    QHash<QString, Answer> m_answers;
    QSet<QString> m_interfaces;
    bool m_plasmaQuirk = false;
    bool m_keepPerToken = false;
    uint m_shortcutsVersion = 1;
    QList<QPair<QString, QString>> m_configured;
    QMap<QString, QString> m_triggers;
    QString m_tokenToGive;
    QString m_screenshotFile;
    QString m_screenshotPicture;
    int m_failingKeyCall = -1;
    QHash<QString, std::chrono::milliseconds> m_responseDelays;
    std::chrono::milliseconds m_keyDelay {0};
    // Sends `message` after `delay` (at once without one).
    void sendAfter(const QDBusMessage& message, std::chrono::milliseconds delay);
    int m_keyCalls = 0;
    QHash<QString, int> m_calls;
    QHash<QString, QVariantMap> m_options;
    QStringList m_createSessionShortcuts;
    // Session (or, kept per token, its token) -> shortcut id -> trigger.
    QHash<QString, QMap<QString, QString>> m_store;
    QHash<QString, QString> m_sessionTokens;
    QString storeKey(const QString& session) const;
    bool holds(const QString& session, const QString& id) const;
    void store(const QString& session, const QString& id, const QString& trigger, bool keep);
    QList<PortalShortcut> stored(const QString& session) const;
    QStringList m_bound;
    QString m_shortcutSession;
    QSet<QString> m_sessions;
    QSet<QString> m_deadSessions;
    QList<QPair<int, uint>> m_keys;
    int m_closedRequests = 0;
    int m_closedSessions = 0;
    bool m_requireAppId = false;
    QHash<QString, QString> m_registered_apps;
    // Callers that made a portal call: their app id is settled.
    QSet<QString> m_callers;
    QHash<QString, QStringList> m_callsBySender;
};
