#pragma once

#include "platform/Pasteboard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The clipboard through the Clipboard portal of our remote-desktop session: GNOME lets a
// program without the keyboard neither set nor read the clipboard, and offers no
// data-control protocol. Our content is offered by type (SetSelection) and handed to each
// client that asks (SelectionTransfer, answered through SelectionWrite's pipe); another
// client's is read by the types SelectionOwnerChanged listed (SelectionRead). While the
// session has no clipboard (not started yet, refused, a portal without the interface)
// every call goes to `fallback`. Pipes are read and written off the main thread within
// their deadlines. Main thread; a write from another thread is carried out there.
class PortalClipboardPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    // The started remote-desktop session whose clipboard the desktop enabled, if any.
    using SessionSource = std::function<std::optional<QString>()>;
    // Why the session carries no clipboard (asked only while it carries none).
    using ReachSource = std::function<PasteboardReach()>;

    struct Options {
        // A whole snapshot, every type read side by side: a few MiB of a picture on a
        // loaded machine.
        std::chrono::milliseconds readDeadline {std::chrono::seconds(3)};
        // Each pipe we fill for a client that pastes.
        std::chrono::milliseconds writeDeadline {std::chrono::seconds(3)};
        // Each portal call.
        std::chrono::milliseconds callDeadline {std::chrono::seconds(1)};
        // One type's bytes at most; a larger one counts as missed.
        qint64 readLimit = qint64(256) << 20;
    };

    PortalClipboardPasteboard(QDBusConnection bus, SessionSource session, std::shared_ptr<Pasteboard> fallback,
                              Options options);
    PortalClipboardPasteboard(QDBusConnection bus, SessionSource session, std::shared_ptr<Pasteboard> fallback);
    ~PortalClipboardPasteboard() override;

    bool writeItem(const PasteboardItem& item) override;
    qint64 changeCount() const override;
    QCoro::Task<PasteboardSnapshot> snapshot() override;
    bool restore(const PasteboardSnapshot& snapshot) override;
    // Each client's request for what we last offered counts (the paste of the one in front).
    std::optional<qint64> readsByFront() const override;
    PasteboardReach reach() const override;
    void setReachSource(ReachSource source) { m_reachSource = std::move(source); }

    // The portal carries the clipboard now.
    bool usesPortal() const { return session().has_value(); }

private slots:
    void onOwnerChanged(const QDBusMessage& message);
    void onTransfer(const QDBusMessage& message);

private:
    std::optional<QString> session() const;
    // Forgets what belonged to an earlier session.
    void follow(const QString& session);
    bool offer(const QString& session, const std::optional<PasteboardItem>& item);
    QCoro::Task<> answerTransfer(QString session, uint serial, QByteArray data);
    QDBusMessage call(const QString& method, const QVariantList& arguments) const;
    QDBusMessage readCall(const QString& session, const QString& type) const;
    QDBusMessage transferCall(const QString& method, const QString& session, uint serial) const;

    QDBusConnection m_bus;
    SessionSource m_session;
    ReachSource m_reachSource;
    // The change count of the last offer the desktop refused.
    std::optional<qint64> m_refusedOffer;
    std::shared_ptr<Pasteboard> m_fallback;
    Options m_options;
    QString m_followed;
    qint64 m_changes = 0;
    // What we offer while the selection is ours.
    std::optional<PasteboardItem> m_offered;
    bool m_owned = false;
    // SetSelection calls not answered yet.
    int m_pendingOffers = 0;
    // The types of another client's selection, as last told.
    QStringList m_othersTypes;
    qint64 m_transfers = 0;
};
