#include "ProgramOnDesktop.h"

#include "support/CpuBurners.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace desktop_e2e;

namespace {

// The real program on its private desktop while every core is kept busy, as when the user
// compiles or is in a video call: a CPU burner per core, started by the test once the
// desktop is up, at the test's own priority. The application dictated into holds a
// clipboard of text, HTML and a private type.
class BusyDesktopEndToEnd : public ProgramOnDesktop {
protected:
    void launchOnABusyMachine(const QStringList& targetOptions)
    {
        Launch how;
        how.targetArguments = QStringList {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--html-clipboard"),
                                  QStringLiteral("--lifetime"), QStringLiteral("600")}
            + targetOptions;
        ASSERT_NO_FATAL_FAILURE(launch(how));
        burners.emplace(QStringLiteral(ORVANE_CPU_BURNER), std::chrono::seconds(590));
        ASSERT_TRUE(burners->running()) << "the CPU burners did not start";
    }

    // One dictation up to the end of its delivery: the model was asked and the HUD is gone.
    // A HUD that stays shows why (a status kept for the user), and the failure says it.
    void dictateOnce(qsizetype polishedBefore)
    {
        ASSERT_NO_FATAL_FAILURE(dictate());
        ASSERT_TRUE(model.waitForRequests(polishedBefore + 1, 30s)) << "the transcript was not polished" << peerRequests();
        if (!hudGone()) {
            noteShownTexts();
            FAIL() << "the HUD stayed" << peerRequests();
        }
    }

    std::optional<CpuBurners> burners;
};

} // namespace

// Thirty dictations in a row into another application's field on a busy machine: every
// text lands, once and in order, and after each the application's clipboard is back,
// every format byte for byte. A deadline missed under load costs time only.
TEST_F(BusyDesktopEndToEnd, ThirtyDictationsInARowLandAndTheClipboardComesBackAfterEach)
{
    ASSERT_NO_FATAL_FAILURE(launchOnABusyMachine({}));
    QString expected = QStringLiteral("ab");
    for (int dictation = 0; dictation < 30; ++dictation) {
        SCOPED_TRACE(dictation);
        ASSERT_NO_FATAL_FAILURE(dictateOnce(dictation));
        expected += polished;
        QString value;
        ASSERT_TRUE(fieldBecomes(expected, &value)) << value.toStdString() << peerRequests();
        ASSERT_TRUE(htmlClipboardIsTheTargets()) << "the clipboard holds " << clipboard(QStringLiteral("text/plain")).constData();
    }
}

// The application stalls now and then for 400 ms before it answers an accessibility
// request, as a busy one does: whether a text could be pasted or not, it lands at most
// once, and the application's clipboard is back after every dictation.
TEST_F(BusyDesktopEndToEnd, ATargetWhoseAccessibilityStallsGetsItsClipboardBackAfterEachDictation)
{
    ASSERT_NO_FATAL_FAILURE(launchOnABusyMachine({QStringLiteral("--stall-accessibility"), QStringLiteral("400")}));
    int landed = 0;
    for (int dictation = 0; dictation < 12; ++dictation) {
        SCOPED_TRACE(dictation);
        ASSERT_NO_FATAL_FAILURE(dictateOnce(dictation));
        ASSERT_TRUE(htmlClipboardIsTheTargets()) << "the clipboard holds " << clipboard(QStringLiteral("text/plain")).constData();
        // The field holds the texts that landed, each whole and once.
        QString value;
        ASSERT_TRUE(waitUntil([&] { return !(value = fieldValue()).isEmpty(); }, 10s));
        const QString pasted = value.mid(2);
        ASSERT_TRUE(value.startsWith(QStringLiteral("ab")) && pasted.size() % polished.size() == 0
                    && pasted == polished.repeated(pasted.size() / polished.size()))
            << value.toStdString();
        const int now = int(pasted.size() / polished.size());
        ASSERT_LE(now, landed + 1) << "a text landed twice";
        landed = now;
    }
    const QByteArray output = target.readAllStandardOutput();
    EXPECT_GT(output.count("stalled\n"), 0) << "the application never stalled";
    std::cout << "landed " << landed << " of 12, stalls " << output.count("stalled\n") << std::endl;
}
