#include "insertion/UserClipboardOwner.h"

#include "diagnostics/AppLogger.h"
#include "insertion/ClipboardHold.h"
#include "platform/Clock.h"
#include "platform/LatePasteboardReads.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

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
    case State::beingRead: return QStringLiteral("beingRead");
    case State::oursHoldingUsers: return QStringLiteral("oursHoldingUsers");
    case State::oursAlone: return QStringLiteral("oursAlone");
    case State::awaitingTargetRead: return QStringLiteral("awaitingTargetRead");
    case State::keptForNextDelivery: return QStringLiteral("keptForNextDelivery");
    case State::restored: return QStringLiteral("restored");
    case State::leftToAnotherWriter: return QStringLiteral("leftToAnotherWriter");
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
    case Outcome::replaced:
        return Fate::leave;
    }
    return Fate::leave;
}

UserClipboardOwner::UserClipboardOwner(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

UserClipboardOwner::~UserClipboardOwner() = default;

void UserClipboardOwner::enter(State state)
{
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
    return (m_state == State::oursHoldingUsers || m_state == State::awaitingTargetRead || m_state == State::keptForNextDelivery)
        && holdsOurText();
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

QCoro::Task<std::optional<UserClipboardOwner::Snapshot>> UserClipboardOwner::read(std::chrono::milliseconds limit)
{
    QPointer<UserClipboardOwner> self(this);
    Pasteboard& pasteboard = *m_services.pasteboard;
    Snapshot read;
    const double started = m_services.clock->uptime();
    // Read off the main thread with a deadline: a silent clipboard owner cannot hold us. A
    // copy made while it is read is read again, so our write never covers it.
    for (int attempt = 0;; ++attempt) {
        read.revision = pasteboard.changeCount();
        read.snapshot = co_await pasteboard.snapshot();
        if (!self)
            co_return std::nullopt;
        // A slow owner costs time, never its clipboard: once our text covers it, nothing of
        // it can be asked any more, so its late read is waited for.
        auto* late = dynamic_cast<LatePasteboardReads*>(&pasteboard);
        if (std::optional<QFuture<PasteboardSnapshot>> rest = late ? late->takeLateRead() : std::nullopt) {
            QElapsedTimer waited;
            waited.start();
            const bool ended = co_await endsWithin(QFuture<void>(*rest), limit - since(started));
            if (!self)
                co_return std::nullopt;
            const bool whole = ended && !rest->isCanceled() && rest->resultCount() > 0;
            if (whole)
                read.snapshot = rest->result();
            read.unreadable = !whole || read.snapshot.missedFormats > 0;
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

void UserClipboardOwner::prepare()
{
    // Where only the keyboard's client may read the clipboard, reading ahead would take the
    // keyboard from the user while they wait: the delivery reads it under its own hold.
    if (m_services.clipboardFocus)
        return;
    const qint64 revision = m_services.pasteboard->changeCount();
    // Our own text, or the user's clipboard a delivery still holds, is not read.
    const bool reading = m_prepared && m_prepared->revision == revision
        && !m_prepared->age.hasExpired(std::chrono::milliseconds(preparedLifetime).count());
    if (holdsOurText() || reading)
        return;
    auto prepared = std::make_shared<Prepared>();
    prepared->revision = revision;
    prepared->age.start();
    prepared->done.start();
    m_prepared = prepared;
    readAhead(std::move(prepared));
}

QCoro::Task<> UserClipboardOwner::readAhead(std::shared_ptr<Prepared> prepared)
{
    std::optional<Snapshot> read = co_await this->read(std::chrono::hours(1));
    // A clipboard that kept changing while read is read again by the delivery, as is one
    // whose owner never handed it over.
    if (read && read->whole && !read->unreadable)
        prepared->read = std::move(read);
    prepared->done.finish();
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
    co_return std::move(prepared->read);
}

QCoro::Task<std::optional<bool>> UserClipboardOwner::take(std::chrono::milliseconds limit)
{
    QPointer<UserClipboardOwner> self(this);
    // An earlier delivery left our text on the clipboard: what it took from the user is what
    // this one gives back. Our own text is never taken for the user's.
    if (holdsUsers()) {
        ++m_generation;
        m_lostBefore = false;
        AppLogger::shared().log([] { return QStringLiteral("clipboardSnapshot kept=true"); });
        co_return true;
    }
    if (holdsOurText()) {
        m_users = {};
        m_restores = false;
        m_lostBefore = true;
        AppLogger::shared().log([] { return QStringLiteral("clipboardSnapshot ownText=true"); });
        co_return true;
    }
    enter(State::beingRead);
    std::optional<Snapshot> read = co_await takePrepared(limit);
    if (!self)
        co_return std::nullopt;
    if (read) {
        AppLogger::shared().log([] { return QStringLiteral("clipboardSnapshot prepared=true"); });
    } else {
        read = co_await this->read(limit);
        if (!self || !read)
            co_return std::nullopt;
    }
    enter(State::users);
    if (read->unreadable)
        co_return false;
    if (read->snapshot.missedFormats > 0)
        AppLogger::shared().log([&] {
            return QStringLiteral("clipboardSnapshot missedFormats=%1 textMissed=%2").arg(read->snapshot.missedFormats).arg(flag(read->snapshot.textMissed));
        });
    m_users = std::move(read->snapshot);
    m_restores = read->whole && !m_users.textMissed;
    m_lostBefore = false;
    co_return true;
}

QCoro::Task<UserClipboardOwner::Took> UserClipboardOwner::takeAndWrite(
    std::chrono::milliseconds limit, std::function<std::optional<bool>()> write)
{
    QPointer<UserClipboardOwner> self(this);
    std::optional<ClipboardHold> hold;
    m_heldKeyboard = false;
    if (ClipboardFocus* focus = m_services.clipboardFocus) {
        hold.emplace(focus);
        m_heldKeyboard = true;
        const bool held = co_await focus->take();
        if (!self)
            co_return Took::gone;
        if (!held) {
            AppLogger::shared().log([] { return QStringLiteral("clipboardFocus taken=false"); });
            co_return Took::noKeyboard;
        }
    }
    const std::optional<bool> taken = co_await take(limit);
    if (!self || !taken)
        co_return Took::gone;
    // Our text would take the place of what the owner has not handed over yet.
    if (!*taken)
        co_return Took::unreadable;
    const std::optional<bool> written = write();
    if (!written)
        co_return Took::gone;
    if (!*written) {
        // The write may have cleared the clipboard: the user's goes back at once.
        if (fateOf(Outcome::writeFailed) == Fate::restoreNow && m_restores)
            m_services.pasteboard->restore(m_users);
        m_ourRevision.reset();
        enter(State::users);
        co_return Took::writeFailed;
    }
    m_ourRevision = m_services.pasteboard->changeCount();
    ++m_generation;
    m_pasted = false;
    m_readsAtKeystroke.reset();
    enter(State::oursHoldingUsers);
    co_return Took::written;
}

bool UserClipboardOwner::writeAlone(const std::function<bool()>& write)
{
    const bool keepsUsers = holdsUsers();
    const bool written = write();
    m_ourRevision = m_services.pasteboard->changeCount();
    ++m_generation;
    m_pasted = false;
    if (keepsUsers) {
        enter(State::keptForNextDelivery);
    } else {
        m_users = {};
        m_restores = false;
        m_lostBefore = false;
        enter(State::oursAlone);
    }
    return written;
}

void UserClipboardOwner::keystrokeGoingOut()
{
    m_pasted = true;
    m_readsAtKeystroke = m_services.pasteboard->readsByFront();
}

QCoro::Task<> UserClipboardOwner::end(Outcome outcome)
{
    if (m_state != State::oursHoldingUsers)
        co_return;
    const Fate fate = holdsOurText() ? fateOf(outcome) : Fate::leave;
    const quint64 generation = ++m_generation;
    switch (fate) {
    case Fate::restoreNow:
        enter(State::awaitingTargetRead);
        co_await writeBack(generation);
        break;
    case Fate::restoreAfterTargetRead:
        enter(State::awaitingTargetRead);
        restoreAfterTargetRead(generation, outcome == Outcome::cancelledAfterPaste ? cancelledPasteTime : std::chrono::milliseconds(0));
        break;
    case Fate::keepForNextDelivery:
        enter(State::keptForNextDelivery);
        break;
    case Fate::leave:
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
    for (int poll = 0; m_pasted && poll < pasteReadPolls; ++poll) {
        const std::optional<qint64> reads = m_services.pasteboard->readsByFront();
        const bool read = reads && m_readsAtKeystroke && *reads > *m_readsAtKeystroke;
        if (read || !holdsOurText())
            break;
        co_await m_services.sleep(pasteReadPoll);
        if (!self || m_generation != generation)
            co_return;
    }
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
    if (!m_restores) {
        skipped("notKept", holdsOurText() ? State::oursAlone : State::leftToAnotherWriter);
        co_return;
    }
    if (!holdsOurText()) {
        skipped("changed", State::leftToAnotherWriter);
        co_return;
    }
    std::optional<ClipboardHold> hold;
    if (ClipboardFocus* focus = m_services.clipboardFocus) {
        hold.emplace(focus);
        const bool held = co_await focus->take();
        if (!self || m_generation != generation)
            co_return;
        if (!held) {
            skipped("noKeyboard", State::oursAlone);
            co_return;
        }
    }
    if (!holdsOurText()) {
        skipped("changedMeanwhile", State::leftToAnotherWriter);
        co_return;
    }
    const bool written = m_services.pasteboard->restore(m_users);
    AppLogger::shared().log([&] { return QStringLiteral("clipboardRestore written=%1 items=%2").arg(flag(written)).arg(m_users.items.size()); });
    enter(State::restored);
}
