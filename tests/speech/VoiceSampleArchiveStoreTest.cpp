/*
 * Exercises the archive of voice samples in a temporary folder: a recording is reserved, copied
 * in, updated with its live outcome and listed in a manifest beside the files. The fixture's
 * `capture` does the reserving and copying and then moves the simulated clock on, so successive
 * samples get distinct times. The tests compare what has to agree, namely manifest entries, files
 * on disk and access modes. A reservation needs logging to be on, and the later steps need the
 * same logging session to be still running.
 */
#include "diagnostics/DiagnosticLogging.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedClock.h"
#include "speech/capture/VoiceSampleArchiveStore.h"
#include "support/HostileFiles.h"
#include "support/TempDataRoot.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class ArchiveFixture : public ::testing::Test {
protected:
    // The store reserves nothing while logging is off, so each test begins with a session of its
    // own. The switch is shared by the whole process and is therefore put back afterwards.
    void SetUp() override { DiagnosticLogging::setEnabled(true); }
    void TearDown() override { DiagnosticLogging::setEnabled(false); }

    QString folder() const { return root.filePath(QStringLiteral("VoiceSamples")); }

    // Returns the reservation because the stored file name and id are generated; a test can't
    // derive them from `name`.
    ArchivedVoiceSampleReservation capture(const QString& name, qint64 audioMs = 1000)
    {
        const QString path = root.filePath(name);
        EXPECT_TRUE(PrivateFiles::writeAtomically(path, "RIFF" + name.toUtf8()));
        auto reservation = store.reserve(path, audioMs);
        EXPECT_TRUE(reservation);
        store.copyRecording(*reservation, path);
        // Manifest times hold whole seconds. With a smaller step two neighbours could share a
        // time, and newest first would no longer decide their order.
        clock.advance(std::chrono::seconds(1));
        return *reservation;
    }

    QList<VoiceSampleArchiveEntry> manifest() { return store.loadManifest(); }

    QStringList wavFiles() const
    {
        return QDir(folder()).entryList({QStringLiteral("*.wav"), QStringLiteral("*.WAV")}, QDir::Files);
    }

    // The declaration order matters: the store is built from a path under `root` and from `clock`,
    // so both must exist before it and go after it.
    TempDataRoot root;
    SimulatedClock clock;
    VoiceSampleArchiveStore store{root.filePath(QStringLiteral("VoiceSamples")), clock};
};

} // namespace

TEST_F(ArchiveFixture, KeepsTheTwentyNewestSamplesPrivately)
{
    // The source ends in .WAV while the pattern asks for .wav, so the stored name does not take
    // over the upper-case suffix.
    const auto first = capture(QStringLiteral("rec.WAV"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^sample-\\d{8}-\\d{6}-[0-9A-F]{8}\\.wav$"))
                    .match(first.fileName)
                    .hasMatch())
        << first.fileName.toStdString();
    // Twenty more after the first make 21, one above the limit. The oldest must then leave both
    // the manifest and the folder, which the checks on the entries, the file and the file count
    // cover separately.
    for (int i = 1; i < 21; ++i)
        capture(QStringLiteral("rec%1.wav").arg(i));
    const auto entries = manifest();
    ASSERT_EQ(entries.size(), 20);
    EXPECT_GT(entries.first().createdAt, entries.last().createdAt);
    EXPECT_EQ(entries.first().liveStatus, QStringLiteral("captured"));
    EXPECT_FALSE(QFile::exists(folder() + QLatin1Char('/') + first.fileName));
    EXPECT_EQ(wavFiles().size(), 20);
    EXPECT_EQ(TempDataRoot::mode(folder()), 0700);
    EXPECT_EQ(TempDataRoot::mode(store.manifestPath()), 0600);
    EXPECT_EQ(TempDataRoot::mode(folder() + QLatin1Char('/') + entries.first().fileName), 0600);
}

TEST_F(ArchiveFixture, StrayRecordingsGoAtTheNextSaveOtherFilesStay)
{
    ASSERT_TRUE(PrivateFiles::writeAtomically(folder() + QStringLiteral("/old.wav"), "x"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(folder() + QStringLiteral("/OLD.WAV"), "x"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(folder() + QStringLiteral("/notes.txt"), "x"));
    const auto reservation = capture(QStringLiteral("a.wav"));
    // Neither stray is listed in the manifest, so saving the new sample removes both spellings and
    // leaves one recording.
    EXPECT_EQ(wavFiles(), QStringList{reservation.fileName});
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/notes.txt")));
}

TEST_F(ArchiveFixture, AnOutcomeBeforeTheCopyCreatesTheEntry)
{
    const QString path = root.filePath(QStringLiteral("a.wav"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(path, "RIFF"));
    const auto reservation = *store.reserve(path, 1500);
    // Nothing has been copied yet, so the outcome itself has to create the entry. The copy that
    // follows must add the file and leave the status at "success", not set it back to "captured".
    store.update(reservation, {QStringLiteral("doubao-stream"), QStringLiteral("bigmodel"), QStringLiteral("你好"), 420,
                               QStringLiteral("success"), std::nullopt,
                               {TranscriptionStageMetric{.name = QStringLiteral("asr_wait"), .durationMs = 420}}});
    store.copyRecording(reservation, path);
    const auto entries = manifest();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].liveStatus, QStringLiteral("success"));
    // The length counts characters, not UTF-8 bytes: 你好 gives 2, where the bytes would give 6.
    EXPECT_EQ(entries[0].liveTranscriptLength, 2);
    EXPECT_EQ(entries[0].liveLatencyMs, 420);
    EXPECT_EQ(entries[0].liveStages.size(), 1);
    EXPECT_TRUE(QFile::exists(folder() + QLatin1Char('/') + reservation.fileName));

    // A second outcome replaces the first completely. Without a transcript both its keys disappear
    // from the JSON, so the earlier text does not linger beside the new status.
    store.update(reservation, {QStringLiteral("doubao-stream"), QStringLiteral("bigmodel"), std::nullopt, 0,
                               QStringLiteral("ignored_no_speech"), QStringLiteral("no_speech_detected"), {}});
    // Reads the raw JSON because a loaded entry could not tell an absent key from a null one.
    const QJsonObject json = QJsonDocument::fromJson(TempDataRoot::readFile(store.manifestPath())).array()[0].toObject();
    EXPECT_FALSE(json.contains(QStringLiteral("liveTranscript")));
    EXPECT_FALSE(json.contains(QStringLiteral("liveTranscriptLength")));
    EXPECT_EQ(json.value(QStringLiteral("liveStages")).toArray().size(), 0);
    // The form yyyy-MM-ddTHH:mm:ssZ takes 10 + 1 + 8 + 1 = 20 characters, which leaves no room for
    // a fraction.
    EXPECT_EQ(json.value(QStringLiteral("createdAt")).toString().size(), 20); // whole seconds, UTC
}

TEST_F(ArchiveFixture, AnUnreadableManifestIsMovedAsideWithItsRecordings)
{
    const auto kept = capture(QStringLiteral("a.wav"));
    QJsonArray broken = QJsonDocument::fromJson(TempDataRoot::readFile(store.manifestPath())).array();
    QJsonObject entry = broken[0].toObject();
    // The file remains valid JSON. One missing key in one entry is enough to make the manifest as
    // a whole unreadable.
    entry.remove(QStringLiteral("liveStages"));
    broken[0] = entry;
    ASSERT_TRUE(PrivateFiles::writeAtomically(store.manifestPath(), QJsonDocument(broken).toJson()));

    // This save meets the damaged manifest, sets it aside and begins a new list, which is why the
    // only entry left is its own.
    const auto next = capture(QStringLiteral("b.wav"));
    const auto entries = manifest();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].id, next.id);
    const QStringList aside = QDir(folder()).entryList({QStringLiteral("unreadable-*")}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    const QString asideFolder = folder() + QLatin1Char('/') + aside[0];
    // The recording has to move along with its manifest. Left in the folder it would be a stray,
    // and a save removes those.
    EXPECT_TRUE(QFile::exists(asideFolder + QLatin1Char('/') + kept.fileName));
    EXPECT_TRUE(QFile::exists(asideFolder + QStringLiteral("/manifest.json")));
    EXPECT_EQ(TempDataRoot::mode(asideFolder), 0700);
}

TEST_F(ArchiveFixture, FractionalSecondsMakeTheManifestUnreadable)
{
    capture(QStringLiteral("a.wav"));
    QByteArray bytes = TempDataRoot::readFile(store.manifestPath());
    // Changes an ending such as 05Z into 05.500Z. That is still a proper ISO 8601 time, but the
    // loader takes whole seconds only.
    bytes.replace("Z\"", ".500Z\"");
    ASSERT_TRUE(PrivateFiles::writeAtomically(store.manifestPath(), bytes));
    EXPECT_TRUE(manifest().isEmpty());
}

TEST_F(ArchiveFixture, EqualTimesKeepTheirOrder)
{
    // All three entries carry the same clock reading, so sorting by time can't separate them. They
    // come back as a, b, c only if equal times keep the order in which they were saved.
    QList<VoiceSampleArchiveEntry> entries;
    for (const char* id : {"a", "b", "c"})
        entries.append({.id = QLatin1String(id), .createdAt = clock.now(), .fileName = QLatin1String(id) + QStringLiteral(".wav")});
    QString error;
    ASSERT_TRUE(store.saveManifest(entries, &error)) << error.toStdString();
    const auto loaded = manifest();
    ASSERT_EQ(loaded.size(), 3);
    EXPECT_EQ(loaded[0].id, QStringLiteral("a"));
    EXPECT_EQ(loaded[2].id, QStringLiteral("c"));
}

TEST_F(ArchiveFixture, NothingHappensWithoutItsLoggingSession)
{
    const QString path = root.filePath(QStringLiteral("a.wav"));
    ASSERT_TRUE(PrivateFiles::writeAtomically(path, "RIFF"));
    // Made in the first session and used after the switch has gone off and on again, so it is
    // stale by then even though logging is on. Copy and update must both ignore it. The missing
    // folder at the end also shows that reserving alone creates nothing on disk.
    const auto reservation = *store.reserve(path, 1000);
    DiagnosticLogging::setEnabled(false);
    EXPECT_FALSE(store.reserve(path, 1000));
    DiagnosticLogging::setEnabled(true); // a new session
    store.copyRecording(reservation, path);
    store.update(reservation, {QStringLiteral("p"), QStringLiteral("m"), std::nullopt, 0, QStringLiteral("failed"),
                               QStringLiteral("x"), {}});
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

// A manifest that is a FIFO, a link to /dev/zero or far too large is not read: it goes
// aside with its recordings at once, so nothing it lists is lost.
TEST_F(ArchiveFixture, AnOddOrOversizedManifestIsMovedAsideUnread)
{
    for (const hostilefiles::Kind kind : hostilefiles::all) {
        SCOPED_TRACE(hostilefiles::name(kind));
        // The number in the name ties the recording to this round. Folders set aside in earlier
        // rounds are still there, so the search below goes through all of them and looks for this
        // one file.
        const auto kept = capture(QStringLiteral("kept-%1.wav").arg(int(kind)));
        ASSERT_TRUE(hostilefiles::make(kind, store.manifestPath(), VoiceSampleArchiveStore::maximumManifestBytes + 1));
        // Loading alone triggers the move here; no save comes in between.
        EXPECT_TRUE(manifest().isEmpty());
        bool found = false;
        for (const QString& aside : QDir(folder()).entryList({QStringLiteral("unreadable-*")}, QDir::Dirs))
            found = found || QFile::exists(folder() + QLatin1Char('/') + aside + QLatin1Char('/') + kept.fileName);
        EXPECT_TRUE(found);
    }
}
