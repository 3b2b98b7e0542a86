/*
 * Counts the starts of a newly installed build in a small JSON file and returns to the previous
 * build when too many have been counted. arm writes the file with 0, countStart raises it at a
 * start, uncount takes one back and clear ends the counting. These last three first find the
 * executable's place in the install tree and act only if the counter belongs to that build and
 * "current" still points at it.
 */
#include "platform/linux/InstallStartCounter.h"

#include "platform/PrivateFiles.h"
#include "platform/linux/InstallTree.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace InstallStartCounter {

namespace {

// The build is a bare name under "builds/", while previous is a path relative to the root, ready
// to be used as the target of "current".
struct Counter {
    QString build;
    QString previous;
    int starts = 0;
};

std::optional<Counter> read(const QString& root)
{
    const std::optional<QByteArray> bytes = PrivateFiles::readRegularFile(path(root), 4096);
    if (!bytes)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    // A missing or non-numeric count becomes -1 and is rejected below, which keeps it apart from a
    // valid 0.
    Counter counter {object.value(QStringLiteral("build")).toString(), object.value(QStringLiteral("previous")).toString(),
                     object.value(QStringLiteral("starts")).toInt(-1)};
    if (counter.build.isEmpty() || counter.starts < 0)
        return std::nullopt;
    return counter;
}

bool write(const QString& root, const Counter& counter, QString* error = nullptr)
{
    const QJsonObject object {{QStringLiteral("build"), counter.build},
                              {QStringLiteral("previous"), counter.previous},
                              {QStringLiteral("starts"), counter.starts}};
    return PrivateFiles::writeAtomically(path(root), QJsonDocument(object).toJson(QJsonDocument::Indented), error);
}

// The counter of the build `executable` runs, while "current" names that build; a stale
// or unreadable one is removed on the way.
std::optional<Counter> counterOf(const InstallTree::Place& place)
{
    const std::optional<Counter> counter = read(place.root);
    if (!counter) {
        if (QFileInfo::exists(path(place.root)))
            disarm(place.root);
        return std::nullopt;
    }
    // For a build "b7" the link must read "builds/b7"; anything else means "current" has moved on
    // since the counter was armed.
    if (InstallTree::currentTarget(place.root) != QStringLiteral("builds/") + counter->build) {
        disarm(place.root);
        return std::nullopt;
    }
    // Another build started by its own path: the count is not its to keep.
    if (counter->build != place.build)
        return std::nullopt;
    return counter;
}

} // namespace

QString path(const QString& root)
{
    return root + QStringLiteral("/current.starts");
}

bool arm(const QString& root, const QString& build, const QString& previous, QString* error)
{
    // With no previous build there is nothing to return to, so a leftover counter is removed and
    // this counts as success.
    if (previous.isEmpty()) {
        disarm(root);
        return true;
    }
    return write(root, {build, previous, 0}, error);
}

void disarm(const QString& root)
{
    QFile::remove(path(root));
}

std::optional<QString> countStart(const QString& executable)
{
    const std::optional<InstallTree::Place> place = InstallTree::placeOf(executable);
    if (!place)
        return std::nullopt;
    std::optional<Counter> counter = counterOf(*place);
    if (!counter)
        return std::nullopt;
    // With a limit of N, the first N starts raise the count from 0 to N and run normally; the next
    // one finds N and falls through to the return. No value tells the caller to go on with this
    // build, a path names the program to run instead.
    if (counter->starts < failedStartsAllowed) {
        ++counter->starts;
        write(place->root, *counter);
        return std::nullopt;
    }
    // Removed before the checks, so the return is tried only once even if the previous program
    // turns out to be missing.
    disarm(place->root);
    const QFileInfo previousProgram(place->root + QLatin1Char('/') + counter->previous + QStringLiteral("/bin/orvane"));
    if (!previousProgram.isFile() || !previousProgram.isExecutable())
        return std::nullopt;
    // The failed build is recorded first; if that cannot be written, "current" stays where it is.
    if (!PrivateFiles::append(InstallTree::startFailedRecord(place->root), counter->build.toUtf8() + '\n')
        || !InstallTree::pointCurrentAt(place->root, counter->previous))
        return std::nullopt;
    return InstallTree::currentProgram(place->root);
}

void uncount(const QString& executable)
{
    const std::optional<InstallTree::Place> place = InstallTree::placeOf(executable);
    if (!place)
        return;
    std::optional<Counter> counter = counterOf(*place);
    // Stopping at 0 matters because read would reject a negative count as invalid.
    if (!counter || counter->starts == 0)
        return;
    --counter->starts;
    write(place->root, *counter);
}

void clear(const QString& executable)
{
    const std::optional<InstallTree::Place> place = InstallTree::placeOf(executable);
    if (place && counterOf(*place))
        disarm(place->root);
}

// Reports the stored number without comparing it to "current" or removing a stale file.
std::optional<int> counted(const QString& root)
{
    const std::optional<Counter> counter = read(root);
    return counter ? std::optional<int>(counter->starts) : std::nullopt;
}

} // namespace InstallStartCounter
