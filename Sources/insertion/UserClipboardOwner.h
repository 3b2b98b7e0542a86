#pragma once

#include "platform/Pasteboard.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPromise>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ClipboardFocus;
class Clock;

// The user's clipboard around the deliveries: read before our text covers it, held while
// our text is there, and given back, kept or left when a delivery ends. Every write of ours
// is told here; nothing else knows late reads, reads by the front client or the keyboard
// hold the clipboard needs. Main thread.
class UserClipboardOwner : public QObject {
    Q_OBJECT
public:
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    struct Services {
        Pasteboard* pasteboard = nullptr;
        // Held while the clipboard is read or written back, where it needs that.
        ClipboardFocus* clipboardFocus = nullptr;
        Sleeper sleep;
        Clock* clock = nullptr;
    };

    enum class State {
        // The clipboard is the user's (or another writer's); nothing of it is held.
        users,
        // A delivery, or the read ahead of one, is reading it.
        beingRead,
        // Our text is on it and the user's is held by the delivery.
        oursHoldingUsers,
        // Our text is on it with nothing of the user's held (it was lost before, or never taken).
        oursAlone,
        // The delivery ended; the user's goes back once the target has read our text or a
        // late paste has had its time, unless the next delivery takes it over.
        awaitingTargetRead,
        // The text is to be pasted by hand: the user's waits for the next delivery.
        keptForNextDelivery,
        // Written back.
        restored,
        // Someone else wrote meanwhile: theirs stays.
        leftToAnotherWriter,
    };

    // How a delivery ended, as far as the clipboard is concerned.
    enum class Outcome {
        // Our text could not be written.
        writeFailed,
        // The text landed (verified, or in our own editor).
        delivered,
        // Nothing was pasted and nothing needs our text.
        notPasted,
        // Nothing was pasted; the user is asked to paste the text by hand.
        toPasteByHand,
        cancelledBeforePaste,
        cancelledAfterPaste,
        // The keystroke went out and the field never showed the text, or could not be read.
        pastedUnverified,
        // Another writer replaced our text before the delivery ended.
        replaced,
    };
    enum class Fate { restoreNow, restoreAfterTargetRead, keepForNextDelivery, leave };
    // The one table of what becomes of the user's clipboard.
    static Fate fateOf(Outcome outcome);

    // What a delivery's take and write came to.
    enum class Took {
        written,
        // Our text could not be written (the user's is back).
        writeFailed,
        // The owner did not hand its clipboard over whole in time; it stays as it was.
        unreadable,
        // The desktop did not hand the clipboard's keyboard over.
        noKeyboard,
        // The delivery ended meanwhile, or the owner went away: nothing was written.
        gone,
    };

    // How often a wait for a slow owner looks again.
    static constexpr std::chrono::milliseconds poll {20};
    // The user's clipboard never comes back under a posted paste whose text no program has
    // read yet (the target would paste it instead): asked again each poll, for at most
    // this many polls; where the clipboard cannot tell, all of them are waited for.
    static constexpr std::chrono::milliseconds pasteReadPoll {100};
    static constexpr int pasteReadPolls = 50;
    // A cancelled paste's target may still be reading: it gets this long first.
    static constexpr std::chrono::milliseconds cancelledPasteTime {200};
    // A read made ahead serves a delivery only this long.
    static constexpr std::chrono::seconds preparedLifetime {60};

    explicit UserClipboardOwner(Services services, QObject* parent = nullptr);
    ~UserClipboardOwner() override;

    State state() const { return m_state; }
    // Reads the user's clipboard ahead of the next delivery (not where the read needs the
    // keyboard, nor when our text or a kept clipboard of the user's is on it).
    void prepare();
    // Takes the user's clipboard for a delivery and writes our text over it: kept from an
    // earlier delivery, read ahead, or read now (a slow owner waited for at most `limit`),
    // under the clipboard's keyboard hold where it needs one. `write` writes our text, or
    // gives none when the delivery no longer wants it.
    QCoro::Task<Took> takeAndWrite(std::chrono::milliseconds limit, std::function<std::optional<bool>()> write);
    // Any other write of our text (to be pasted by hand): a user's clipboard still held
    // waits for the next delivery under it.
    bool writeAlone(const std::function<bool()>& write);
    // The keyboard was held for the last take: it may be on its way back to the target.
    bool heldKeyboard() const { return m_heldKeyboard; }
    // The paste keystroke is about to go out: reads of our text from here on are the target's.
    void keystrokeGoingOut();
    // Our text is still what the clipboard holds.
    bool holdsOurText() const;
    // The delivery holds the user's whole clipboard, so it can give it back.
    bool givesBack() const { return m_restores; }
    // The delivery took a clipboard it cannot give back (not whole), not said before.
    bool lostUsersClipboard() const { return !m_restores && !m_lostBefore; }
    // Ends the delivery's hold by the table; whatever comes later (a restore after the
    // target's read) goes on by itself.
    QCoro::Task<> end(Outcome outcome);

private:
    struct Snapshot;
    struct Prepared;
    QCoro::Task<std::optional<Snapshot>> read(std::chrono::milliseconds limit);
    QCoro::Task<> readAhead(std::shared_ptr<Prepared> prepared);
    // The read ahead while it is still the current clipboard (awaited at most `limit`).
    QCoro::Task<std::optional<Snapshot>> takePrepared(std::chrono::milliseconds limit);
    // Takes the user's clipboard into m_users; false when nothing may cover it.
    QCoro::Task<std::optional<bool>> take(std::chrono::milliseconds limit);
    // The hold of a user's clipboard still ours to give back, or none.
    bool holdsUsers() const;
    QCoro::Task<bool> endsWithin(QFuture<void> future, std::chrono::milliseconds limit);
    std::chrono::milliseconds since(double uptime) const;
    QCoro::Task<> restoreAfterTargetRead(quint64 generation, std::chrono::milliseconds first);
    QCoro::Task<> writeBack(quint64 generation);
    void enter(State state);

    Services m_services;
    State m_state = State::users;
    // The user's clipboard as taken by the last delivery.
    PasteboardSnapshot m_users;
    bool m_restores = false;
    bool m_lostBefore = false;
    // The change count right after our last write.
    std::optional<qint64> m_ourRevision;
    // Reads of our text by the front application when the keystroke went out; none where
    // the clipboard cannot tell.
    std::optional<qint64> m_readsAtKeystroke;
    bool m_pasted = false;
    bool m_heldKeyboard = false;
    // Each hold of the user's clipboard; a later step acts only on its own.
    quint64 m_generation = 0;
    std::shared_ptr<Prepared> m_prepared;
};

QString toString(UserClipboardOwner::State state);
