/*
 * Feeds stack samples written as text to MainThreadSampleClassifier and checks whether it finds
 * the main thread and judges it idle. A sample names the process in a PID line and then lists the
 * frames of each thread under a TID line, innermost frame first. The main thread is the one whose
 * TID equals the PID, as on Linux. Idle means that this thread waits in poll inside a Qt event
 * dispatcher and does nothing else on its stack.
 */
#include "diagnostics/MainThreadSampleClassifier.h"

#include <gtest/gtest.h>

namespace {

// The usual idle stack with the GLib dispatcher. The worker thread at the end waits on a futex and
// must not affect the result.
const QString idleGlib = QStringLiteral(
    "PID 4242 - process\n"
    "TID 4242:\n"
    "#0  0x00007f134531a26f __poll\n"
    "#1  0x00007f134411d98e\n"
    "#2  0x00007f134411daac g_main_context_iteration\n"
    "#3  0x00007f1345707f7c QEventDispatcherGlib::processEvents(QFlags<QEventLoop::ProcessEventsFlag>)\n"
    "#4  0x00007f134552d57a QEventLoop::exec(QFlags<QEventLoop::ProcessEventsFlag>)\n"
    "#5  0x00007f13455266a8 QCoreApplication::exec()\n"
    "#6  0x0000560ee97e5b6b main\n"
    "TID 4250:\n"
    "#0  0x00007f13452a3f16 __futex_abstimed_wait_common\n"
    "#1  0x0000560ee97ebabb SerialQueue::run()\n");

// The same state without GLib: poll appears under another symbol name and the dispatcher is a
// different class, so matching one exact name for either would miss it.
const QString idleUnix = QStringLiteral(
    "PID 77 - process\n"
    "TID 77:\n"
    "#0  0x00007f0000000001 __GI___poll\n"
    "#1  0x00007f0000000002 qt_safe_poll(pollfd*, unsigned long, timespec const*)\n"
    "#2  0x00007f0000000003 QEventDispatcherUNIX::processEvents(QFlags<QEventLoop::ProcessEventsFlag>)\n"
    "#3  0x00007f0000000004 QEventLoop::exec(QFlags<QEventLoop::ProcessEventsFlag>)\n");

// The main thread sleeps inside a slot; only a worker thread polls.
const QString busyMainIdleWorker = QStringLiteral(
    "PID 4242 - process\n"
    "TID 4242:\n"
    "#0  0x00007f0000000001 clock_nanosleep@GLIBC_2.2.5\n"
    "#1  0x0000560000000002 blockMainThread()\n"
    "#2  0x00007f0000000003 QEventDispatcherGlib::processEvents(QFlags<QEventLoop::ProcessEventsFlag>)\n"
    "TID 4243:\n"
    "#0  0x00007f0000000004 __poll\n"
    "#1  0x00007f0000000005 QEventDispatcherGlib::processEvents(QFlags<QEventLoop::ProcessEventsFlag>)\n");

} // namespace

TEST(MainThreadSampleClassifier, IdleOnlyWhenTheMainThreadPollsInTheDispatcher)
{
    struct Case {
        const char* name;
        QString sample;
        bool mentionsMainThread;
        bool idle;
    };
    // Adds a painting frame between the event loop and main. Poll and dispatcher frames are still
    // present, so only the painting frame can turn the verdict to busy.
    QString painting = idleGlib;
    painting.replace(QStringLiteral("#6  0x0000560ee97e5b6b main\n"),
                     QStringLiteral("#6  0x1 QWidgetRepaintManager::paintAndFlush()\n#7  0x2 main\n"));
    QString crlf = idleGlib;
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    // Without the PID line no thread can be recognised as the main one, so both answers are false;
    // the same holds when TID 4241 stands where 4242 is expected. In the row with TID 6 the
    // dispatcher frame comes after the next header and must not count for TID 5. The last row
    // joins two snapshots of process 4242, busy then idle, and the first one decides.
    const Case cases[] {
        {"empty", QString(), false, false},
        {"no process line", QString(idleGlib).remove(QStringLiteral("PID 4242 - process\n")), false, false},
        {"main thread missing", QString(idleGlib).replace(QStringLiteral("TID 4242:"), QStringLiteral("TID 4241:")), false,
         false},
        {"glib dispatcher waiting", idleGlib, true, true},
        {"unix dispatcher waiting", idleUnix, true, true},
        {"poll below a painting frame", painting, true, false},
        {"poll only in another thread", busyMainIdleWorker, true, false},
        {"poll outside the dispatcher",
         QStringLiteral("PID 5 - process\nTID 5:\n#0 0x1 __poll\n#1 0x2 QProcess::waitForFinished(int)\n"), true, false},
        {"dispatcher frame only in the next thread",
         QStringLiteral("PID 5 - process\nTID 5:\n#0 0x1 __poll\n#1 0x2 g_main_context_iteration\nTID 6:\n"
                        "#0 0x3 QEventDispatcherGlib::processEvents()\n"),
         true, false},
        {"carriage returns and line feeds", crlf, true, true},
        {"first snapshot decides", busyMainIdleWorker + idleGlib, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MainThreadSampleClassifier::mentionsMainThread(c.sample), c.mentionsMainThread);
        EXPECT_EQ(MainThreadSampleClassifier::isIdleRunLoop(c.sample), c.idle);
    }
}

TEST(MainThreadSampleClassifier, ThreadHeaders)
{
    struct Case {
        const char* line;
        bool header;
    };
    // Spaces and tabs around a header are ignored, but the number and the colon are required. A
    // PID line counts as a header too, so it ends the block of the thread before it when snapshots
    // follow one another.
    const Case cases[] {
        {"TID 4242:", true},
        {" \tTID 17:  ", true},
        {"PID 4242 - process", true},
        {"#0  0x00007f134531a26f __poll", false},
        {"TID 17", false},
        {"TID abc:", false},
        {"TIDs 17:", false},
        {"+ 17 Thread_4242", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainThreadSampleClassifier::isThreadHeader(QString::fromLatin1(c.line)), c.header) << c.line;
}
