/*
 * Checks which document a configuration context sees. An unpinned context reads what the store
 * holds at the time of the call, while one made by withSnapshot() keeps what the store held at
 * that moment. Two coroutines interleave on one thread to show the difference: one pins and reads
 * on both sides of a suspension, the other replaces the document in between. The remaining tests
 * cover missing documents, nested pins, local() and the order of precedence for the transcription
 * provider.
 */
#include "ConfigurationFixture.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QTimer>

namespace {

ZenuCloudSnapshotPtr revision(qint64 number)
{
    return document({}, {}, std::nullopt, {}, number);
}

// Gives 0 for a missing document, so the tests number their documents from 1 to keep the two cases
// apart.
qint64 revisionOf(const ZenuConfigurationContext& context)
{
    const ZenuCloudSnapshotPtr snapshot = context.snapshot();
    return snapshot ? snapshot->revision : 0;
}

QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    // The timer lives in the coroutine frame, so it outlasts the suspension.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// A run that pins at its start and reads its document before and after a suspension.
QCoro::Task<std::pair<qint64, qint64>> pinnedRun(ZenuConfigurationContext context)
{
    const ZenuConfigurationContext run = context.withSnapshot();
    const qint64 before = revisionOf(run);
    co_await pause(std::chrono::milliseconds(30));
    co_return std::pair(before, revisionOf(run));
}

// Another coroutine on the same thread that installs a new document meanwhile.
QCoro::Task<std::pair<qint64, qint64>> replacingRun(ZenuCloudSnapshotStore* store, ZenuConfigurationContext context)
{
    co_await pause(std::chrono::milliseconds(5));
    store->replace(revision(2));
    const qint64 unpinned = revisionOf(context);
    co_return std::pair(unpinned, revisionOf(context.withSnapshot()));
}

QCoro::Task<std::pair<std::pair<qint64, qint64>, std::pair<qint64, qint64>>> both(ZenuCloudSnapshotStore* store,
                                                                                  ZenuConfigurationContext context)
{
    // A QCoro task starts running when it is called, so this one has pinned revision 1 before the
    // other begins. Revision 2 goes in after about 5 ms and the second read comes after about 30
    // ms; the first delay must stay the shorter one.
    auto first = pinnedRun(context);
    auto second = replacingRun(store, context);
    auto secondResult = co_await std::move(second);
    auto firstResult = co_await std::move(first);
    co_return std::pair(firstResult, secondResult);
}

} // namespace

class ConfigurationContext : public ConfigurationFixture {};

TEST_F(ConfigurationContext, APinnedRunKeepsItsDocumentAcrossASuspension)
{
    store.replace(revision(1));
    const ZenuConfigurationContext context(store);
    const auto [pinned, other] = QCoro::waitFor(both(&store, context));
    EXPECT_EQ(pinned.first, 1);
    EXPECT_EQ(pinned.second, 1);
    EXPECT_EQ(other.first, 2);
    EXPECT_EQ(other.second, 2);
}

TEST_F(ConfigurationContext, PinningRules)
{
    const ZenuConfigurationContext current(store);
    EXPECT_FALSE(current.isPinned());
    EXPECT_EQ(current.snapshot(), nullptr);

    // Pinned before any document: the run stays local even when one arrives.
    const ZenuConfigurationContext early = current.withSnapshot();
    store.replace(revision(3));
    // A pin on "no document" is still a pin: it does not fall back to the store.
    EXPECT_EQ(early.snapshot(), nullptr);
    EXPECT_EQ(revisionOf(current), 3);

    // Nested runs keep the outer pin.
    const ZenuConfigurationContext run = current.withSnapshot();
    store.replace(revision(4));
    EXPECT_EQ(revisionOf(run.withSnapshot()), 3);

    // local masks the cloud and the override; withSnapshot inside it stays masked.
    const ZenuConfigurationContext voice = current.pinnedTo({current.snapshot(), TranscriptionProvider::doubaoStream});
    EXPECT_EQ(revisionOf(voice), 4);
    const ZenuConfigurationContext masked = voice.local();
    EXPECT_EQ(masked.snapshot(), nullptr);
    EXPECT_EQ(masked.transcriptionProviderOverride(), std::nullopt);
    // The store holds revision 4 here, so a fresh pin that ignored the mask would return it.
    EXPECT_EQ(masked.withSnapshot().snapshot(), nullptr);
    EXPECT_EQ(voice.transcriptionProviderOverride(), TranscriptionProvider::doubaoStream);

    store.replace(ZenuCloudSnapshotPtr());
    EXPECT_EQ(current.snapshot(), nullptr);
    // The pin still yields revision 3 after two replacements, the last of them with null.
    EXPECT_EQ(revisionOf(run), 3);
}

TEST_F(ConfigurationContext, OverrideWinsOverDocumentAndLocalChoice)
{
    // The local file ranks lowest: it decides only in the last check, where local() takes the
    // document away.
    writeSupportFile(QStringLiteral("transcription-provider.txt"), "doubao-file");
    const auto doc = document({provider(QStringLiteral("g"), QStringLiteral("gpt-transcribe"), QStringLiteral("https://g.example/v1"))},
                              {{QStringLiteral("transcription"),
                                ZenuCloudScene{QStringLiteral("g"), QStringLiteral("m"), std::nullopt}}});
    EXPECT_EQ(pinned(doc).transcriptionProvider(), TranscriptionProvider::gptTranscribe);
    EXPECT_EQ(pinned(doc, TranscriptionProvider::doubaoFlash).transcriptionProvider(), TranscriptionProvider::doubaoFlash);
    EXPECT_EQ(pinned(doc).local().transcriptionProvider(), TranscriptionProvider::doubaoFile);
}
