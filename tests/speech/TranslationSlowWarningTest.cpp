/*
 * Runs one translation against a loopback server and checks that a slow ping reports first and the
 * arriving content second, once each. Files in the temporary root point the run at that server, a
 * simulated clock stands in for the waiting time, and a simulated probe answers for the server's
 * host with 412 ms. Both callbacks append to one list, so a single comparison covers order and
 * count.
 */
#include "configuration/ZenuCloudSnapshotStore.h"
#include "llm/polishing/VoiceTranslation.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedLatencyProbe.h"
#include "speech/TranslationSlowWarning.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(TranslationSlowWarning, SlowPingWarnsThenContentAnswersOnceEach)
{
    TempDataRoot root;
    LoopbackHttpServer server;
    ZenuCloudSnapshotStore store;
    SimulatedClock clock;
    auto probe = std::make_shared<SimulatedLatencyProbe>();
    probe->setReply(QStringLiteral("127.0.0.1"), QStringLiteral("64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=412.0 ms\n"));
    PrivateFiles::ensureFolder(root.orvaneFolder());
    PrivateFiles::writeAtomically(root.orvaneFolder() + "/openai-api-key.txt", "sk-local");
    PrivateFiles::writeAtomically(root.orvaneFolder() + "/openai-base-url.txt", server.baseUrl().toUtf8());

    // The answer starts well after the (simulated) five-second wait has passed.
    LoopbackHttpReply reply = LoopbackHttpReply::sse({R"({"choices":[{"delta":{"content":"Hel"}}]})",
                                                      R"({"choices":[{"delta":{"content":"lo"},"finish_reason":"stop"}]})"});
    // This delay is real time, unlike the clock's. Without it the content could win the race and
    // the list would not start with "slow".
    reply.delay = 300ms;
    server.enqueue(reply);

    QStringList calls;
    VoicePolishingRun run{AppConfiguration(root.services(), ZenuConfigurationContext(store)), &clock, nullptr, nullptr, nullptr};
    const TranslationResult result = awaitValue(VoiceTranscriptPolishingService::translateWithMetrics(
        run, QStringLiteral("你好"), TranslationLanguage::englishUS, [&calls] { calls.append("slow"); },
        [&calls] { calls.append("response"); }, translationSlowWarning(clock, probe)));
    EXPECT_EQ(result.text, "Hello");
    // Both deltas carry content, "Hel" and "lo", yet "response" may appear just once.
    EXPECT_EQ(calls, (QStringList{"slow", "response"}));
    EXPECT_EQ(probe->hostsPinged(), QStringList{"127.0.0.1"});
}
