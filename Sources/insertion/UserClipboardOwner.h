#pragma once

#include "platform/ClipboardHold.h"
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

class Clock;

// The user's clipboard around the deliveries: read before our text covers it, held while
// our text is there, and given back, kept or left when a delivery ends. Every write of ours
// is told here; nothing else knows late reads, reads by the front client or the keyboard
// hold the clipboard needs. Main thread.
//
// States ("held": the user's whole clipboard is kept in memory to be given back; it leaves
// memory in every other state):
//
//   from                    event                                   to
//   users, restored,        prepare()                               beingReadAhead
//   leftToAnotherWriter
//   beingReadAhead          the read ahead ends                     users
//   users, beingReadAhead,  takeAndWrite(): read                    beingRead
//   restored, leftTo..
//   beingRead               written, read whole                     oursHoldingUsers
//   beingRead               written, not read whole or not handed   oursCoveringUnread
//                           over within usersWait
//   beingRead               write failed / gone                     users
//   held states, oursAlone  takeAndWrite(): written (takes over)    oursHoldingUsers / oursOverOurs
//   held states             takeAndWrite(): gone before the write   unchanged (a pending restore goes on)
//   held states             writeAlone()                            keptForNextDelivery
//   any other               writeAlone()                            oursAlone
//   a delivering state      end(): restore now                      restoring
//   a delivering state      end(): restore after the target's read  awaitingTargetRead
//   a delivering state      end(): paste by hand                    keptForNextDelivery
//   a delivering state      end(), nothing held                     oursAlone
//   any with our text       another writer replaced it              leftToAnotherWriter (when looked at)
//   awaitingTargetRead      the target read / its time passed       restoring
//   restoring               written back                            restored
//   restoring               no keyboard for it                      oursAlone
//   any                     giveBackAtQuit()                        quit (held: written back first)
//
// Delivering states: oursHoldingUsers, oursCoveringUnread, oursOverOurs. A later step acts
// only on its own hold (a generation count); a step superseded leaves the state alone.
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
        // A read ahead of the next delivery is running.
        beingReadAhead,
        // A delivery is reading it.
        beingRead,
        // A delivery's text is on it and the user's is held.
        oursHoldingUsers,
        // A delivery's text covers a clipboard of the user's that could not be read whole.
        oursCoveringUnread,
        // A delivery's text covers our own earlier text: nothing of the user's was there.
        oursOverOurs,
        // The delivery ended; the user's goes back once the target has read our text or a
        // late paste has had its time, unless the next delivery takes it over.
        awaitingTargetRead,
        // The user's is being written back (waiting for the clipboard's keyboard).
        restoring,
        // The text is to be pasted by hand: the user's waits for the next delivery.
        keptForNextDelivery,
        // Our text is on it with nothing of the user's held, and no delivery runs.
        oursAlone,
        // Written back.
        restored,
        // Someone else wrote meanwhile: theirs stays.
        leftToAnotherWriter,
        // The program is quitting: nothing acts any more.
        quit,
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
    };
    enum class Fate {
        restoreNow,
        restoreAfterTargetRead,
        keepForNextDelivery,
        // Our text stays: nothing of the user's is held to give back.
        leaveOurs,
        // Another writer's content stays.
        leaveTheirs,
    };
    // What becomes of a held user's clipboard after each outcome.
    static Fate fateOf(Outcome outcome);
    // What ending the delivery with `outcome` does now, given what is held and what the
    // clipboard holds: the truth a status may tell.
    Fate fateNow(Outcome outcome) const;

    // What a delivery's take and write came to.
    enum class Took {
        written,
        // Our text could not be written (the user's is back).
        writeFailed,
        // The desktop did not hand the clipboard's keyboard over.
        noKeyboard,
        // The delivery ended meanwhile, or the owner went away: nothing was written.
        gone,
    };
    struct Taken {
        Took took = Took::gone;
        // The keyboard was held for it: it may be on its way back to the target.
        bool heldKeyboard = false;
    };

    // How often a wait for a slow owner looks again.
    static constexpr std::chrono::milliseconds poll {20};
    // A delivery waits this long at most for the user's clipboard (read now, or still being
    // read ahead): the paste goes first, and what its owner has not handed over by then is
    // covered by our text and not given back (an owner that never ends its pipe would
    // otherwise cost each paste the pasteboard's whole read limit).
    static constexpr std::chrono::milliseconds usersWait {500};
    // The user's clipboard never comes back under a posted paste whose text no program has
    // read yet (the target would paste it instead): asked again each poll, for at most
    // this many polls; where the clipboard cannot tell, all of them are waited for.
    static constexpr std::chrono::milliseconds pasteReadPoll {100};
    static constexpr int pasteReadPolls = 50;
    // A cancelled paste's target may still be reading: it gets this long first.
    static constexpr std::chrono::milliseconds cancelledPasteTime {200};
    // A read made ahead serves a delivery only this long, and is dropped after it.
    static constexpr std::chrono::seconds preparedLifetime {60};

    explicit UserClipboardOwner(Services services, QObject* parent = nullptr);
    ~UserClipboardOwner() override;

    State state() const { return m_state; }
    // A user's clipboard is held in memory (to give back).
    bool holdsUsersInMemory() const { return isHeld(m_state); }
    // A read ahead is kept in memory.
    bool holdsReadAhead() const { return bool(m_prepared); }
    // Reads the user's clipboard ahead of the next delivery (not where the read needs the
    // keyboard, nor when our text or a kept clipboard of the user's is on it).
    void prepare();
    // Takes the user's clipboard for a delivery and writes our text over it: kept from an
    // earlier delivery, read ahead, or read now (a slow owner waited for at most `limit`,
    // and never longer than usersWait), under the clipboard's keyboard hold where it needs
    // one. `write` writes our text, or gives none when the delivery no longer wants it.
    QCoro::Task<Taken> takeAndWrite(std::chrono::milliseconds limit, std::function<std::optional<bool>()> write);
    // Any other write of our text (to be pasted by hand): a user's clipboard still held
    // waits for the next delivery under it.
    bool writeAlone(const std::function<bool()>& write);
    // The paste keystroke is about to go out: reads of our text from here on are the target's.
    void keystrokeGoingOut();
    // Our text is still what the clipboard holds.
    bool holdsOurText() const;
    // The delivery's text covers a user's clipboard it cannot give back (not said before).
    bool coversUnreadUsers() const { return m_state == State::oursCoveringUnread; }
    // Ends the delivery's hold by the table; whatever comes later (a restore after the
    // target's read) goes on by itself.
    QCoro::Task<> end(Outcome outcome);
    // The program quits: a held user's clipboard is written back now, before a clipboard
    // manager saves what is on it; then nothing acts any more. The quit bounds the wait.
    QCoro::Task<> giveBackAtQuit();

private:
    struct Snapshot;
    struct Prepared;
    static bool isHeld(State state);
    static bool isDelivering(State state);
    QCoro::Task<std::optional<Snapshot>> read(std::chrono::milliseconds limit);
    // The pasteboard's snapshot, awaited at most `limit`; none when it did not come by then.
    QCoro::Task<std::optional<PasteboardSnapshot>> snapshotWithin(std::chrono::milliseconds limit);
    QCoro::Task<> readAhead(std::shared_ptr<Prepared> prepared);
    // The read ahead while it is still the current clipboard (awaited at most `limit`).
    QCoro::Task<std::optional<Snapshot>> takePrepared(std::chrono::milliseconds limit);
    // What a take found before our text covers the clipboard.
    struct Found {
        enum class Kind {
            // The owner went away, or quits.
            gone,
            // A user's clipboard still held from an earlier delivery: this one takes it over.
            held,
            // Our own earlier text: nothing of the user's is there.
            ours,
            read,
        };
        Kind kind = Kind::gone;
        PasteboardSnapshot users;
        bool whole = false;
    };
    QCoro::Task<Found> take(std::chrono::milliseconds limit);
    // The hold of a user's clipboard still ours to give back.
    bool holdsUsers() const;
    QCoro::Task<bool> endsWithin(QFuture<void> future, std::chrono::milliseconds limit);
    std::chrono::milliseconds since(double uptime) const;
    QCoro::Task<> restoreAfterTargetRead(quint64 generation, std::chrono::milliseconds first);
    QCoro::Task<> writeBack(quint64 generation);
    // The keyboard for the clipboard, where it needs one; false when it did not come.
    QCoro::Task<bool> takeKeyboard(std::optional<ClipboardHold>& hold);
    void enter(State state);
    void dropPrepared();

    Services m_services;
    State m_state = State::users;
    // The user's clipboard while held; empty in every other state.
    PasteboardSnapshot m_users;
    // The change count right after our last write.
    std::optional<qint64> m_ourRevision;
    // Reads of our text by the front application when the keystroke went out; none where
    // the clipboard cannot tell, or before the keystroke.
    std::optional<qint64> m_readsAtKeystroke;
    // Each hold of the user's clipboard; a later step acts only on its own.
    quint64 m_generation = 0;
    std::shared_ptr<Prepared> m_prepared;
};

QString toString(UserClipboardOwner::State state);
