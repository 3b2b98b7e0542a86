#include "insertion/UserClipboardOwner.h"

#include "diagnostics/AppLogger.h"
#include "platform/Clock.h"
#include "platform/LatePasteboardReads.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QTimer>

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The user's clipboard as one read found it.
struct UserClipboardOwner::Snapshot {
    PasteboardSnapshot snapshot;
    // The change count it was read at.
    qint64 revision = 0;
    // False when copies kept coming while it was read: it is not the user's whole clipboard.
    bool whole = true;
    // The owner did not hand it over in time: nothing of it is known.
    bool unreadable = false;
};

// The user's clipboard read ahead of the delivery that will take it.
struct UserClipboardOwner::Prepared {
    // The change count when the read began.
    qint64 revision = 0;
    QElapsedTimer age;
    std::optional<Snapshot> read;
    // Finished once `read` is set; cancelled when it never will be.
    QPromise<void> done;
};

QString toString(UserClipboardOwner::State state)
{
    using State = UserClipboardOwner::State;
    switch (state) {
    case State::users: return QStringLiteral("users");
    case State::beingReadAhead: return QStringLiteral("beingReadAhead");
    case State::beingRead: return QStringLiteral("beingRead");
    case State::oursHoldingUsers: return QStringLiteral("oursHoldingUsers");
    case State::oursCoveringUnread: return QStringLiteral("oursCoveringUnread");
    case State::oursOverOurs: return QStringLiteral("oursOverOurs");
    case State::awaitingTargetRead: return QStringLiteral("awaitingTargetRead");
    case State::restoring: return QStringLiteral("restoring");
    case State::keptForNextDelivery: return QStringLiteral("keptForNextDelivery");
    case State::oursAlone: return QStringLiteral("oursAlone");
    case State::restored: return QStringLiteral("restored");
    case State::leftToAnotherWriter: return QStringLiteral("leftToAnotherWriter");
    case State::quit: return QStringLiteral("quit");
    }
    return QString();
}

UserClipboardOwner::Fate UserClipboardOwner::fateOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::writeFailed:
    case Outcome::delivered:
    case Outcome::notPasted:
    case Outcome::cancelledBeforePaste:
        return Fate::restoreNow;
    // The target may still read our text: the user's would be pasted in its place.
    case Outcome::cancelledAfterPaste:
    case Outcome::pastedUnverified:
        return Fate::restoreAfterTargetRead;
    case Outcome::toPasteByHand:
        return Fate::keepForNextDelivery;
    }
    return Fate::leaveOurs;
}

UserClipboardOwner::Fate UserClipboardOwner::fateNow(Outcome outcome) const
{
    if (!holdsOurText())
        return Fate::leaveTheirs;
    if (!isHeld(m_state))
        return Fate::leaveOurs;
    return fateOf(outcome);
}

bool UserClipboardOwner::isHeld(State state)
{
    return state == State::oursHoldingUsers || state == State::awaitingTargetRead || state == State::restoring
        || state == State::keptForNextDelivery;
}

bool UserClipboardOwner::isDelivering(State state)
{
    return state == State::oursHoldingUsers || state == State::oursCoveringUnread || state == State::oursOverOurs;
}

UserClipboardOwner::UserClipboardOwner(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

UserClipboardOwner::~UserClipboardOwner() = default;

void UserClipboardOwner::enter(State state)
{
    // The user's clipboard stays in memory only while it is to be given back.
    if (!isHeld(state))
        m_users = {};
    if (state == m_state)
        return;
    AppLogger::shared().log([from = m_state, state] {
        return QStringLiteral("clipboardOwner state from=%1 to=%2").arg(toString(from), toString(state));
    });
    m_state = state;
}

std::chrono::milliseconds UserClipboardOwner::since(double uptime) const
{
    return std::chrono::milliseconds(std::llround((m_services.clock->uptime() - uptime) * 1000));
}

bool UserClipboardOwner::holdsOurText() const
{
    return m_ourRevision && m_services.pasteboard->changeCount() == *m_ourRevision;
}

bool UserClipboardOwner::holdsUsers() const
{
    return isHeld(m_state) && holdsOurText();
}

QCoro::Task<bool> UserClipboardOwner::endsWithin(QFuture<void> future, std::chrono::milliseconds limit)
{
    QPointer<UserClipboardOwner> self(this);
    const double started = m_services.clock->uptime();
    while (!future.isFinished() && since(started) < limit) {
        co_await m_services.sleep(std::min(poll, limit - since(started)));
        if (!self)
            co_return false;
    }
    co_return future.isFinished();
}

QCoro::Task<bool> UserClipboardOwner::takeKeyboard(std::optional<ClipboardHold>& hold)
{
    ClipboardFocus* focus = m_services.clipboardFocus;
    if (!focus)
        co_return true;
    hold.emplace(focus);
    co_return co_await focus->take();
}

QCoro::Task<std::optional<UserClipboardOwner::Snapshot>> UserClipboardOwner::read(std::chrono::milliseconds limit)
{
    QPointer<UserClipboardOwner> self(this);
    Pasteboard& pasteboard = *m_services.pasteboard;
    Snapshot read;
    const double started = m_services.clock->uptime();
    const auto left = [&] { return std::max(std::chrono::milliseconds(0), limit - since(started)); };
    // Read off the main thread with a deadline: a silent clipboard owner cannot hold us. A
    // copy made while it is read is read again, so our write never covers it.
    for (int attempt = 0;; ++attempt) {
        read.revision = pasteboard.changeCount();
        std::optional<PasteboardSnapshot> taken = co_await snapshotWithin(left());
        if (!self)
            co_return std::nullopt;
        if (!taken) {
            AppLogger::shared().log([&] {
                return QStringLiteral("clipboardSnapshot answered=false waitedMs=%1").arg(since(started).count());
            });
            read.snapshot = {};
            read.unreadable = true;
            co_return read;
        }
        read.snapshot = std::move(*taken);
        // A slow owner costs time, within the limit: once our text covers it, nothing of it
        // can be asked any more, so its late read is waited for that long.
        auto* late = dynamic_cast<LatePasteboardReads*>(&pasteboard);
        if (std::optional<QFuture<PasteboardSnapshot>> rest = late ? late->takeLateRead() : std::nullopt) {
            QElapsedTimer waited;
            waited.start();
            const bool ended = co_await endsWithin(QFuture<void>(*rest), left());
            if (!self)
                co_return std::nullopt;
            const bool whole = ended && !rest->isCanceled() && rest->resultCount() > 0;
            if (whole)
                read.snapshot = rest->result();
            read.unreadable = !whole;
            AppLogger::shared().log([&] {
                return QStringLiteral("clipboardSnapshot lateRead ended=%1 missedFormats=%2 textMissed=%3 waitedMs=%4")
                    .arg(flag(whole))
                    .arg(read.snapshot.missedFormats)
                    .arg(flag(read.snapshot.textMissed))
                    .arg(waited.elapsed());
            });
            if (read.unreadable)
                co_return read;
        }
        if (pasteboard.changeCount() == read.revision)
            co_return read;
        if (attempt == 1) {
            read.whole = false;
            co_return read;
        }
    }
}

QCoro::Task<std::optional<PasteboardSnapshot>> UserClipboardOwner::snapshotWithin(std::chrono::milliseconds limit)
{
    QPointer<UserClipboardOwner> self(this);
    // A snapshot that comes later is dropped: by then our text may cover what it read.
    const auto taken = std::make_shared<QPromise<PasteboardSnapshot>>();
    taken->start();
    const QFuture<PasteboardSnapshot> future = taken->future();
    QCoro::connect(m_services.pasteboard->snapshot(), this, [taken](PasteboardSnapshot snapshot) {
        taken->addResult(std::move(snapshot));
        taken->finish();
    });
    const bool ended = co_await endsWithin(QFuture<void>(future), limit);
    if (!self || !ended || future.resultCount() == 0)
        co_return std::nullopt;
    co_return future.result();
}

void UserClipboardOwner::prepare()
{
    // Where only the keyboard's client may read the clipboard, reading ahead would take the
    // keyboard from the user while they wait: the delivery reads it under its own hold.
    if (m_services.clipboardFocus)
        return;
    // Only a clipboard with nothing of ours on it is read ahead, and not under a delivery.
    if (isDelivering(m_state) || m_state == State::beingRead || m_state == State::quit || holdsOurText())
        return;
    const qint64 revision = m_services.pasteboard->changeCount();
    const bool reading = m_prepared && m_prepared->revision == revision
        && !m_prepared->age.hasExpired(std::chrono::milliseconds(preparedLifetime).count());
    if (reading)
        return;
    // A held clipboard of the user's that another writer covered is theirs no more.
    if (isHeld(m_state))
        ++m_generation;
    auto prepared = std::make_shared<Prepared>();
    prepared->revision = revision;
    prepared->age.start();
    prepared->done.start();
    m_prepared = prepared;
    // A read no delivery took leaves memory at the end of its lifetime.
    QTimer::singleShot(std::chrono::milliseconds(preparedLifetime), this, [this, weak = std::weak_ptr<Prepared>(prepared)] {
        if (const auto expired = weak.lock(); expired && expired == m_prepared)
            dropPrepared();
    });
    enter(State::beingReadAhead);
    readAhead(std::move(prepared));
}

void UserClipboardOwner::dropPrepared()
{
    m_prepared.reset();
    if (m_state == State::beingReadAhead)
        enter(State::users);
}

QCoro::Task<> UserClipboardOwner::readAhead(std::shared_ptr<Prepared> prepared)
{
    QPointer<UserClipboardOwner> self(this);
    std::optional<Snapshot> read = co_await this->read(std::chrono::hours(1));
    // A clipboard that kept changing while read is read again by the delivery. One whose
    // owner did not hand it over in the pasteboard's whole read time is not asked again: the
    // delivery covers it at once.
    if (read && read->whole)
        prepared->read = std::move(read);
    prepared->done.finish();
    // A delivery that took this read over is in its own state by now; a read dropped
    // meanwhile serves no one.
    if (self && m_state == State::beingReadAhead)
        enter(State::users);
}

QCoro::Task<std::optional<UserClipboardOwner::Snapshot>> UserClipboardOwner::takePrepared(std::chrono::milliseconds limit)
{
    QPointer<UserClipboardOwner> self(this);
    const std::shared_ptr<Prepared> prepared = std::exchange(m_prepared, nullptr);
    Pasteboard& pasteboard = *m_services.pasteboard;
    if (!prepared || prepared->revision != pasteboard.changeCount()
        || prepared->age.hasExpired(std::chrono::milliseconds(preparedLifetime).count()))
        co_return std::nullopt;
    // Still being read: it is waited for as a read of our own would be.
    const bool ended = co_await endsWithin(prepared->done.future(), limit);
    if (!self)
        co_return std::nullopt;
    if (!ended) {
        Snapshot unread;
        unread.revision = prepared->revision;
        unread.unreadable = true;
        co_return unread;
    }
    if (!prepared->read || prepared->read->revision != pasteboard.changeCount())
        co_return std::nullopt;
    co_return std::exchange(prepared->read, std::nullopt);
}

QCoro::Task<UserClipboardOwner::Found> UserClipboardOwner::take(std::chrono::milliseconds limit)
{
    QPointer<UserClipboardOwner> self(this);
    // An earlier delivery left our text on the clipboard: what it took from the user is what
    // this one gives back. Nothing changes before our write, so a pending restore goes on
    // when this delivery ends before it writes.
    if (holdsUsers()) {
        AppLogger::shared().log([] { return QStringLiteral("clipboardSnapshot kept=true"); });
        co_return Found {Found::Kind::held, {}, true};
    }
    // Our own text is never taken for the user's.
    if (holdsOurText()) {
        AppLogger::shared().log([] { return QStringLiteral("clipboardSnapshot ownText=true"); });
        co_return Found {Found::Kind::ours, {}, false};
    }
    enter(State::beingRead);
    // One wait for the read ahead and a read of our own together.
    limit = std::min(limit, usersWait);
    const double started = m_services.clock->uptime();
    std::optional<Snapshot> read = co_await takePrepared(limit);
    if (!self || m_state == State::quit)
        co_return Found {};
    if (read) {
        AppLogger::shared().log([] { return QStringLiteral("clipboardSnapshot prepared=true"); });
    } else {
        read = co_await this->read(std::max(std::chrono::milliseconds(0), limit - since(started)));
        if (!self || m_state == State::quit)
            co_return Found {};
        if (!read) {
            enter(State::users);
            co_return Found {};
        }
    }
    enter(State::users);
    // The paste goes first: what the owner has not handed over is covered, not given back.
    if (read->unreadable) {
        AppLogger::shared().log([] { return QStringLiteral("clipboardSnapshot handedOver=false covered=true"); });
        co_return Found {Found::Kind::read, {}, false};
    }
    if (read->snapshot.missedFormats > 0)
        AppLogger::shared().log([&] {
            return QStringLiteral("clipboardSnapshot missedFormats=%1 textMissed=%2").arg(read->snapshot.missedFormats).arg(flag(read->snapshot.textMissed));
        });
    const bool whole = read->whole && !read->snapshot.textMissed;
    co_return Found {Found::Kind::read, std::move(read->snapshot), whole};
}

QCoro::Task<UserClipboardOwner::Taken> UserClipboardOwner::takeAndWrite(
    std::chrono::milliseconds limit, std::function<std::optional<bool>()> write)
{
    QPointer<UserClipboardOwner> self(this);
    if (m_state == State::quit)
        co_return Taken {};
    std::optional<ClipboardHold> hold;
    Taken taken;
    taken.heldKeyboard = m_services.clipboardFocus != nullptr;
    const bool held = co_await takeKeyboard(hold);
    if (!self || m_state == State::quit)
        co_return Taken {};
    if (!held) {
        AppLogger::shared().log([] { return QStringLiteral("clipboardFocus taken=false"); });
        taken.took = Took::noKeyboard;
        co_return taken;
    }
    Found found = co_await take(limit);
    if (!self || found.kind == Found::Kind::gone)
        co_return Taken {};
    const std::optional<bool> written = write();
    if (!written) {
        taken.took = Took::gone;
        co_return taken;
    }
    const bool takesOver = found.kind == Found::Kind::held;
    PasteboardSnapshot users = takesOver ? std::move(m_users) : std::move(found.users);
    const bool whole = takesOver || (found.kind == Found::Kind::read && found.whole);
    // Every step of an earlier hold ends here: this delivery holds what it held.
    ++m_generation;
    m_readsAtKeystroke.reset();
    if (!*written) {
        // The write may have cleared the clipboard: the user's goes back at once.
        if (fateOf(Outcome::writeFailed) == Fate::restoreNow && whole && found.kind != Found::Kind::ours)
            m_services.pasteboard->restore(users);
        m_ourRevision.reset();
        enter(State::users);
        taken.took = Took::writeFailed;
        co_return taken;
    }
    m_ourRevision = m_services.pasteboard->changeCount();
    if (found.kind == Found::Kind::ours) {
        enter(State::oursOverOurs);
    } else if (whole) {
        m_users = std::move(users);
        enter(State::oursHoldingUsers);
    } else {
        enter(State::oursCoveringUnread);
    }
    taken.took = Took::written;
    co_return taken;
}

bool UserClipboardOwner::writeAlone(const std::function<bool()>& write)
{
    const bool keepsUsers = holdsUsers();
    const bool written = write();
    m_ourRevision = m_services.pasteboard->changeCount();
    ++m_generation;
    m_readsAtKeystroke.reset();
    dropPrepared();
    enter(keepsUsers ? State::keptForNextDelivery : State::oursAlone);
    return written;
}

void UserClipboardOwner::keystrokeGoingOut()
{
    m_readsAtKeystroke = m_services.pasteboard->readsByFront();
}

QCoro::Task<> UserClipboardOwner::end(Outcome outcome)
{
    if (!isDelivering(m_state))
        co_return;
    const Fate fate = fateNow(outcome);
    const quint64 generation = ++m_generation;
    switch (fate) {
    case Fate::restoreNow:
        enter(State::restoring);
        co_await writeBack(generation);
        break;
    case Fate::restoreAfterTargetRead:
        enter(State::awaitingTargetRead);
        restoreAfterTargetRead(generation, outcome == Outcome::cancelledAfterPaste ? cancelledPasteTime : std::chrono::milliseconds(0));
        break;
    case Fate::keepForNextDelivery:
        enter(State::keptForNextDelivery);
        break;
    case Fate::leaveOurs:
        enter(State::oursAlone);
        break;
    case Fate::leaveTheirs:
        enter(State::leftToAnotherWriter);
        break;
    }
}

QCoro::Task<> UserClipboardOwner::restoreAfterTargetRead(quint64 generation, std::chrono::milliseconds first)
{
    QPointer<UserClipboardOwner> self(this);
    if (first > std::chrono::milliseconds(0)) {
        co_await m_services.sleep(first);
        if (!self || m_generation != generation)
            co_return;
    }
    // Under a posted paste, the target reads our text first; a busy one takes its time.
    for (int poll = 0; poll < pasteReadPolls; ++poll) {
        const std::optional<qint64> reads = m_services.pasteboard->readsByFront();
        const bool read = reads && m_readsAtKeystroke && *reads > *m_readsAtKeystroke;
        if (read || !holdsOurText())
            break;
        co_await m_services.sleep(pasteReadPoll);
        if (!self || m_generation != generation)
            co_return;
    }
    enter(State::restoring);
    co_await writeBack(generation);
}

QCoro::Task<> UserClipboardOwner::writeBack(quint64 generation)
{
    QPointer<UserClipboardOwner> self(this);
    const auto skipped = [this](const char* reason, State next) {
        AppLogger::shared().log([&] { return QStringLiteral("clipboardRestore skipped reason=") + QLatin1String(reason); });
        enter(next);
    };
    if (m_generation != generation)
        co_return;
    if (!holdsOurText()) {
        skipped("changed", State::leftToAnotherWriter);
        co_return;
    }
    std::optional<ClipboardHold> hold;
    const bool held = co_await takeKeyboard(hold);
    if (!self || m_generation != generation)
        co_return;
    if (!held) {
        skipped("noKeyboard", State::oursAlone);
        co_return;
    }
    if (!holdsOurText()) {
        skipped("changedMeanwhile", State::leftToAnotherWriter);
        co_return;
    }
    const bool written = m_services.pasteboard->restore(m_users);
    AppLogger::shared().log([&] { return QStringLiteral("clipboardRestore written=%1 items=%2").arg(flag(written)).arg(m_users.items.size()); });
    m_ourRevision.reset();
    enter(written ? State::restored : State::users);
}

QCoro::Task<> UserClipboardOwner::giveBackAtQuit()
{
    QPointer<UserClipboardOwner> self(this);
    if (m_state == State::quit)
        co_return;
    const bool givesBack = holdsUsers();
    // Every pending step ends: nothing but this acts any more.
    ++m_generation;
    m_prepared.reset();
    PasteboardSnapshot users = std::move(m_users);
    enter(State::quit);
    if (!givesBack)
        co_return;
    std::optional<ClipboardHold> hold;
    const bool held = co_await takeKeyboard(hold);
    if (!self)
        co_return;
    const bool written = held && holdsOurText() && m_services.pasteboard->restore(users);
    AppLogger::shared().log([&] { return QStringLiteral("clipboardRestore atQuit written=%1 keyboard=%2").arg(flag(written), flag(held)); });
    m_ourRevision.reset();
}
