#pragma once

#include "platform/Pasteboard.h"
#include "support/FakeDesktopPortal.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// GNOME's clipboard as a remote-desktop session meets it, on a FakeDesktopPortal and its
// thread: the Clipboard portal (xdg-desktop-portal 1.16 here has none), a compositor
// selection held by another application or by a session, and a focused field that takes a
// paste (Ctrl+V through the session's keyboard) by reading the selection's text, from the
// session through SelectionTransfer when the session owns it. There is no data-control and
// no clipboard for a window without the keyboard: the portal is the only way in. Call the
// script on the portal's thread; the readings are for any thread.
class FakeClipboardPortal final : public QObject, public FakeDesktopPortal::Extension {
public:
    explicit FakeClipboardPortal(FakeDesktopPortal& portal);
    ~FakeClipboardPortal() override;

    // Script. Without the interface every Clipboard call is an unknown method; a consent
    // dialog whose "Allow Remote Interaction" stays off starts sessions without it.
    void setOffered(bool offered) { m_offered = offered; }
    void setEnablesClipboard(bool enables) { m_enables = enables; }
    // RequestClipboard is answered with an access error.
    void setRefusesRequest(bool refuses) { m_refusesRequest = refuses; }
    // The focused field never takes a paste: Ctrl+V reads nothing.
    void setFieldIgnoresPaste(bool ignores) { m_ignoresPaste = ignores; }
    // Another application copies this item.
    void userCopies(const PasteboardItem& item);
    // The owner of this type writes some of it and never ends its pipe.
    void setSilentType(const QString& type) { m_silentType = type; }
    // Reads every type of the selection as a pasting application would; see lastRead().
    void readSelection();
    // A transfer of a type the session never offered.
    void askForType(const QString& type);

    // Readings.
    QStringList pastedTexts() const;
    // The type each paste asked the session for (none when the user's item was pasted).
    QStringList pastedTypes() const;
    // For each paste, how many readers of the silent type's pipes had not given up on it yet.
    QList<int> silentReadersAtPastes() const;
    // The types of each SetSelection, in order.
    QList<QStringList> offers() const;
    // The selection as the last readSelection() found it, once it was whole; a type the
    // session refused is left out.
    std::optional<PasteboardItem> lastRead() const;
    int calls(const QString& method) const;
    // Answers of SelectionWriteDone, in order.
    QList<bool> writeDones() const;
    bool sessionOwnsSelection() const;

    bool handle(const QDBusMessage& message, const QDBusConnection& connection) override;
    void started(const QString& session, const QString& caller, QVariantMap& results) override;
    void key(const QString& session, int code, uint state) override;

private:
    struct Transfer;
    // Asks the owning session for `type`; `done` gets the bytes or none.
    void transfer(const QString& type, std::function<void(std::optional<QByteArray>)> done);
    void finishTransfer(uint serial);
    void tellOwner(bool sessionIsOwner);
    void reply(const QDBusMessage& message, const QVariantList& arguments = {});
    void refuse(const QDBusMessage& message, const QString& text);
    std::optional<PasteboardItem> userItem() const;

    FakeDesktopPortal& m_portal;
    bool m_offered = true;
    bool m_enables = true;
    bool m_ignoresPaste = false;
    bool m_refusesRequest = false;
    QString m_silentType;
    QSet<QString> m_requested;
    QString m_session;
    QString m_caller;
    bool m_ctrl = false;
    // The selection: the user's item, or the types the session offered.
    std::optional<PasteboardItem> m_user;
    QStringList m_sessionTypes;
    uint m_nextSerial = 1;
    std::map<uint, std::unique_ptr<Transfer>> m_transfers;
    std::vector<std::thread> m_writers;
    std::vector<int> m_silentEnds;

    mutable QMutex m_mutex;
    QStringList m_pasted;
    QStringList m_pastedTypes;
    QList<int> m_silentReadersAtPastes;
    QList<QStringList> m_offers;
    std::optional<PasteboardItem> m_read;
    QHash<QString, int> m_calls;
    QList<bool> m_writeDones;
    bool m_sessionOwns = false;
};
