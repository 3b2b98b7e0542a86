/*
 * Reads the clipboard through child processes of wl-paste: one lists the types, then one per
 * wanted type fetches the data. The fetching children are started in a row before the first is
 * awaited, so they work at the same time, and one timer bounds the list, the starts and the waits.
 * Each type ends up in the snapshot as data, as oversized or as missed.
 */
#include "platform/wayland/WaylandClipboardReader.h"

#include "platform/linux/x11/X11SelectionReader.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

QString program()
{
    return QStandardPaths::findExecutable(QStringLiteral("wl-paste"));
}

// QProcess takes a negative time as no limit at all, so what is left is kept at 0 or above.
int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

// Starts `child` unless the read was handed over; false when it did not start.
bool start(QProcess& child, const QString& path, const QStringList& arguments, const QDeadlineTimer& deadline,
           X11SelectionReader::Handover* handover)
{
    const auto send = [&] { child.start(path, arguments, QIODevice::ReadOnly); };
    if (handover) {
        if (!handover->sendUnlessHandedOver(send))
            return false;
    } else {
        send();
    }
    return child.waitForStarted(remainingMs(deadline));
}

// The kill is followed by a wait of up to 1000 ms of its own, outside the read's deadline, so that
// the process can be reaped before its QProcess goes.
void end(QProcess& child)
{
    if (child.state() == QProcess::NotRunning)
        return;
    child.kill();
    child.waitForFinished(1000);
}

constexpr char missedProperty[] = "orvaneMissed";

// Waits for `child` to end within the deadline, watching its output grow: its size once it
// passes `formatLimit`, otherwise none (`missedProperty` set when it did not end well in time).
std::optional<qint64> awaitWithin(QProcess& child, const QDeadlineTimer& deadline, qint64 formatLimit)
{
    // A child that is not running on entry, such as one whose start failed, is marked as missed
    // without a wait.
    if (child.state() == QProcess::NotRunning) {
        child.setProperty(missedProperty, true);
        return std::nullopt;
    }
    while (child.state() != QProcess::NotRunning) {
        // Nothing is read out before the child has ended, so the bytes available are its whole
        // output so far. With a limit of 100, 100 bytes still pass and 101 do not.
        if (child.bytesAvailable() > formatLimit)
            return child.bytesAvailable();
        if (deadline.hasExpired()) {
            child.setProperty(missedProperty, true);
            return std::nullopt;
        }
        // Reads what came meanwhile; ends early on the child's end.
        if (!child.waitForReadyRead(std::min(remainingMs(deadline), 100)))
            child.waitForFinished(0);
    }
    // The last output can arrive together with the child's end, after the check in the loop.
    if (child.bytesAvailable() > formatLimit)
        return child.bytesAvailable();
    return std::nullopt;
}

// By prefix, so that "text/plain;charset=utf-8" counts as text too.
bool isText(const QString& type)
{
    return type.startsWith(QLatin1String("text/plain"));
}

} // namespace

bool WaylandClipboardReader::isAvailable()
{
    return !program().isEmpty();
}

PasteboardSnapshot WaylandClipboardReader::read(std::chrono::milliseconds deadline,
                                                const std::function<bool(const QString&)>& wanted,
                                                X11SelectionReader::Handover* handover, qint64 formatLimit)
{
    const QDeadlineTimer timer(deadline);
    PasteboardSnapshot snapshot;
    const QString path = program();
    if (path.isEmpty())
        return snapshot;
    QProcess list;
    if (!start(list, path, {QStringLiteral("--list-types")}, timer, handover)) {
        end(list);
        return snapshot;
    }
    if (!list.waitForFinished(remainingMs(timer))) {
        // Nothing is known of its formats: the whole clipboard counts as missed, text included.
        end(list);
        snapshot.missedFormats = 1;
        snapshot.textMissed = true;
        return snapshot;
    }
    // wl-paste ends with an error when nothing is copied.
    if (list.exitStatus() != QProcess::NormalExit || list.exitCode() != 0)
        return snapshot;
    QStringList types;
    for (const QByteArray& line : list.readAllStandardOutput().split('\n')) {
        // Blank lines and repeated types are dropped; an empty `wanted` lets every other type
        // through.
        const QString type = QString::fromUtf8(line).trimmed();
        if (!type.isEmpty() && !types.contains(type) && (!wanted || wanted(type)))
            types.append(type);
    }
    std::vector<std::unique_ptr<QProcess>> reads;
    for (const QString& type : types) {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::SeparateChannels);
        child->setStandardErrorFile(QProcess::nullDevice());
        // A child that did not start is still kept, since `reads` and `types` are matched by index
        // below.
        if (!start(*child, path, {QStringLiteral("--no-newline"), QStringLiteral("--type"), type}, timer, handover))
            end(*child);
        reads.push_back(std::move(child));
    }
    PasteboardItem item;
    for (std::size_t index = 0; index < reads.size(); ++index) {
        QProcess& child = *reads[index];
        const QString& type = types.at(qsizetype(index));
        if (const std::optional<qint64> tooLarge = awaitWithin(child, timer, formatLimit)) {
            end(child);
            snapshot.oversized.append({type, *tooLarge});
            continue;
        }
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && child.state() == QProcess::NotRunning
            && !child.property(missedProperty).toBool()) {
            item.setData(type, child.readAllStandardOutput());
            continue;
        }
        end(child);
        ++snapshot.missedFormats;
        snapshot.textMissed = snapshot.textMissed || isText(type);
    }
    if (!item.isEmpty())
        snapshot.items.append(item);
    return snapshot;
}
