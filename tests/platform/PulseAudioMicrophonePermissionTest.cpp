/*
 * Follows one permission object through the life of a test PulseAudio server: input present,
 * server stalled, input removed, input added, server killed, server started again. Changes are
 * made from outside, through pactl or the server helper, and the state is then polled, because the
 * object learns of them asynchronously. Each stage starts from the state the one before left, so
 * the order matters.
 */
#include "platform/linux/audio/PulseAudioMicrophonePermission.h"
#include "support/PulseAudioTestServer.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// True only for a normal exit with code 0. A tool that does not finish in time is killed and
// waited for before the read, so *output still receives what it printed, error text included.
bool pactl(const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("pactl"), arguments);
    const bool finished = process.waitForStarted(5000) && process.waitForFinished(10000);
    if (!finished)
        process.kill(), process.waitForFinished(2000);
    *output = QString::fromUtf8(process.readAll()).trimmed();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Sockets this process holds open (a connection made per read would show while it waits).
int openSockets()
{
    int sockets = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // System is needed because a socket descriptor links to a name such as socket:[1234], which
    // exists nowhere, and QDir lists such dangling links only with that filter. The target comes
    // back as an absolute path, hence contains() rather than a prefix test.
    for (const QString& name : descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(descriptors.filePath(name)).symLinkTarget().contains(QStringLiteral("socket:")))
            ++sockets;
    }
    return sockets;
}

} // namespace

// The state follows the server's own events: a sink's monitor coming and going, the
// server dying and coming back. Reads open nothing.
TEST(PulseAudioMicrophonePermission, FollowsTheServersInputsWithoutAskingPerRead)
{
    const QString missing = PulseAudioTestServer::missingTool();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString() << " is missing (scripts/debian-packages.txt installs it)";
    TempDataRoot root;
    PulseAudioTestServer server(root.path());
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    PulseAudioMicrophonePermission permission;
    ASSERT_TRUE(waitUntil([&] { return permission.status() == MicrophoneAuthorization::authorized; }));
    EXPECT_FALSE(permission.absence());

    // A read neither asks the server nor waits for it: a stalled server changes nothing.
    const int socketsBefore = openSockets();
    server.setStalled(true);
    for (int read = 0; read < 20; ++read)
        ASSERT_EQ(permission.status(), MicrophoneAuthorization::authorized);
    EXPECT_EQ(openSockets(), socketsBefore);
    server.setStalled(false);

    QString output;
    // The sink's monitor goes with it, so no input is left while the server still runs: denied,
    // with an absence that says the server answered.
    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")}, &output))
        << output.toStdString();
    EXPECT_TRUE(waitUntil([&] { return permission.status() == MicrophoneAuthorization::denied; }))
        << "the input's removal went unnoticed";
    ASSERT_TRUE(permission.absence());
    EXPECT_TRUE(permission.absence()->serverAnswered);

    ASSERT_TRUE(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                       QStringLiteral("sink_name=%1").arg(PulseAudioTestServer::sinkName())},
                      &output))
        << output.toStdString();
    EXPECT_TRUE(waitUntil([&] { return permission.status() == MicrophoneAuthorization::authorized; }))
        << "the new input went unnoticed";

    // The same denied state for the other reason: now the absence must say that no server
    // answered.
    server.kill();
    EXPECT_TRUE(waitUntil([&] { return permission.status() == MicrophoneAuthorization::denied; }));
    ASSERT_TRUE(permission.absence());
    EXPECT_FALSE(permission.absence()->serverAnswered);

    // Tried again with a pause of at most 4 s.
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    // 15 s leaves room for three full pauses of 4 s.
    EXPECT_TRUE(waitUntil([&] { return permission.status() == MicrophoneAuthorization::authorized; },
                          std::chrono::seconds(15)))
        << "the returning server went unnoticed";
}
