// The desktop portal restarting under the running program on a headless KDE Plasma
// desktop (Wayland): its backend and its front end killed, as after a crash or an update,
// and KDE's backend crashing on the assistant's screenshot.
#include "support/WaylandProgramDesktop.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <csignal>
#include <sys/types.h>

using namespace std::chrono_literals;

namespace {

using namespace EndToEnd;

const QString spoken = QStringLiteral("请把 zorblax zorblax 文件发给我");
const QString polished = QStringLiteral("请把 zorblax 文件发给我。");
const QString portalStopped = QStringLiteral("The desktop portal stopped, so shortcuts and pasting are unavailable for now");

// A portal name held in the bus's queue behind its owner: when the owner dies the name
// passes to the test instead of to a new portal the bus would start for the next call, so
// the portal stays away until the test lets a new one in (a front end started with -r
// takes the name over).
class NameHolder {
public:
    NameHolder(const QString& busAddress, QString name)
        : m_connection(QStringLiteral("e2e-name-holder-") + QUuid::createUuid().toString(QUuid::Id128)),
          m_name(std::move(name)), m_bus(QDBusConnection::connectToBus(busAddress, m_connection))
    {
        m_queued = m_bus.isConnected()
                   && m_bus.interface()
                          ->registerService(m_name, QDBusConnectionInterface::QueueService,
                                            QDBusConnectionInterface::AllowReplacement)
                          .isValid();
    }
    ~NameHolder()
    {
        release();
        QDBusConnection::disconnectFromBus(m_connection);
    }
    bool isQueued() const { return m_queued; }
    QString owner() const { return m_bus.interface()->serviceOwner(m_name).value(); }
    bool holds() const { return owner() == m_bus.baseService(); }
    // Another program owns the name (a new portal).
    bool someoneElseHolds() const
    {
        const QString current = owner();
        return !current.isEmpty() && current != m_bus.baseService();
    }
    // Ends the name's owner, a portal process of the test's own session.
    bool killOwner() const
    {
        const QDBusReply<uint> pid = m_bus.interface()->servicePid(m_name);
        return pid.isValid() && pid.value() > 1 && ::kill(pid_t(pid.value()), SIGKILL) == 0;
    }
    void release() { m_bus.interface()->unregisterService(m_name); }

private:
    QString m_connection;
    QString m_name;
    QDBusConnection m_bus;
    bool m_queued = false;
};

// The program on the desktop with its settings page open, the target field, and the test's
// keyboard, which a new desktop backend needs made again (its session died with the old one).
struct Rig {
    QTemporaryDir scratch;
    std::unique_ptr<PulseAudioTestServer> pulse;
    std::unique_ptr<Home> home;
    std::unique_ptr<DictationPeers> peers;
    Desktop desktop;
    QProcess program;
    QProcess target;
    std::optional<AccessibleElement> programElement;
    AccessibleElement targetElement;
    AccessibleElement field;

    ~Rig()
    {
        stop(target);
        quit(program);
    }

    bool shows(const QString& start)
    {
        return showingNamed(*desktop.accessibility, *desktop.atspi, *programElement,
                            [&](const QString& name) { return name.startsWith(start); })
            .has_value();
    }

    bool renewKeyboard()
    {
        const QDBusConnection connection = QDBusConnection::connectToBus(desktop.session.sessionBusAddress(), desktop.keyboardBus);
        return waitUntil([&] {
            desktop.keyboard = std::make_unique<PortalKeyboard>(connection);
            return desktop.keyboard->isStarted();
        }, 20s);
    }
};

void startRig(Rig& rig, const QString& spokenText, const QString& polishedText)
{
    ASSERT_TRUE(prepareScratch(rig.scratch, {}));
    rig.pulse = std::make_unique<PulseAudioTestServer>(rig.scratch.path());
    QString error;
    ASSERT_TRUE(rig.pulse->start(&error)) << error.toStdString();
    rig.home = std::make_unique<Home>(rig.scratch);
    ASSERT_TRUE(rig.home->writeDefaults({{QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("en")},
                                         {QStringLiteral("vocari.onboarding.progress"), finishedGuideProgress()}}));
    rig.peers = std::make_unique<DictationPeers>(spokenText, polishedText);
    ASSERT_TRUE(rig.peers->standIn.listen());
    ASSERT_TRUE(rig.desktop.start(*rig.home, &error)) << error.toStdString();
    ASSERT_NO_FATAL_FAILURE(startProgram(rig.program, rig.peers->programEnvironment(rig.desktop.environment)));
    ASSERT_TRUE(signedIn(rig.program, rig.desktop, rig.peers->standIn));
    ASSERT_TRUE(waitUntil([&] {
        return (rig.programElement = rig.desktop.accessibility->applicationElement(rig.program.processId(), timeout)).has_value();
    }, 20s));
    ASSERT_TRUE(startTarget(rig.target, rig.desktop.environment, *rig.desktop.accessibility, &rig.targetElement, &rig.field));
}

// One dictation by key into the target field, which then holds `expected`.
::testing::AssertionResult dictates(Rig& rig, const QString& expected)
{
    if (auto started = triggerStartsRecording(rig.desktop); !started)
        return started;
    if (auto spokenAloud = speak(rig.scratch, rig.desktop.environment); !spokenAloud)
        return spokenAloud;
    if (!rig.desktop.keyboard->chord(dictationTrigger))
        return ::testing::AssertionFailure() << "the trigger was not typed";
    QString value;
    if (!waitUntil([&] { return (value = fieldValue(*rig.desktop.accessibility, rig.field)) == expected; }, 30s))
        return ::testing::AssertionFailure() << "the field holds " << value.toStdString();
    if (!waitUntil([&] { return !recording(rig.desktop.environment); }, 10s))
        return ::testing::AssertionFailure() << "the recording went on";
    return ::testing::AssertionSuccess();
}

} // namespace

// KDE's backend killed while the program runs, then the portal's front end: while each is
// away the settings page says the portal stopped, and once a new one is up the dictation
// key starts a recording within 2 s, without a new start of the program, and the
// dictation lands in the field.
TEST(WaylandEndToEnd, DictationByKeyComesBackAfterThePortalBackendAndFrontEndRestart)
{
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(startRig(rig, spoken, polished));
    QString expected = QStringLiteral("ab") + polished;
    ASSERT_TRUE(dictates(rig, expected));
    std::optional<AccessibleElement> settings;
    ASSERT_TRUE(waitUntil([&] {
        settings = firstShowing(*rig.desktop.accessibility, *rig.desktop.atspi, *rig.programElement, [&](const AccessibleElement& element) {
            const AccessibleRead read = rig.desktop.accessibility->read(element, AX::title, timeout);
            const auto* text = std::get_if<QString>(&read.value);
            return text && *text == QStringLiteral("Settings") && rig.desktop.atspi->role(element) == pushButtonRole;
        });
        return settings.has_value();
    }, 20s)) << "no Settings row";
    ASSERT_TRUE(rig.desktop.atspi->press(*settings));
    // The dictation's press was the last word of the status.
    ASSERT_TRUE(waitUntil([&] { return rig.shows(QStringLiteral("Ctrl+Alt+D received.")); }, 20s)) << "no hot-key status";

    struct Restart {
        const char* name;
        QString busName;
        QString program;
        QStringList arguments;
    };
    const QList<Restart> restarts {
        {"the desktop's backend", QString::fromLatin1(WaylandTestSession::kdeBackendName),
         rig.desktop.session.kdeBackendProgram(), {}},
        {"the front end", QStringLiteral("org.freedesktop.portal.Desktop"), rig.desktop.session.frontEndProgram(),
         {QStringLiteral("-r")}},
    };
    for (const Restart& restart : restarts) {
        SCOPED_TRACE(restart.name);
        NameHolder holder(rig.desktop.session.sessionBusAddress(), restart.busName);
        ASSERT_TRUE(holder.isQueued());
        ASSERT_TRUE(holder.killOwner());
        ASSERT_TRUE(waitUntil([&] { return holder.holds(); }, 10s)) << "the portal did not end";
        EXPECT_TRUE(waitUntil([&] { return rig.shows(portalStopped); }, 10s)) << "the settings page did not say the keys are gone";

        // A new one, as the desktop starts after a crash or an update.
        if (restart.arguments.isEmpty())
            holder.release();
        QString error;
        ASSERT_TRUE(rig.desktop.session.startProgram(restart.program, restart.arguments, &error)) << error.toStdString();
        ASSERT_TRUE(waitUntil([&] { return holder.someoneElseHolds(); }, 20s)) << "no new portal";
        holder.release();
        QElapsedTimer back;
        back.start();
        ASSERT_TRUE(rig.renewKeyboard()) << "the test's keyboard did not start again";
        const qint64 keyboardReady = back.elapsed();
        // Within 2 s of the portal's return, or at once once the test can type again.
        const QDeadlineTimer deadline(std::max<qint64>(2000 - keyboardReady, 500));
        bool started = false;
        while (!started && !deadline.hasExpired()) {
            rig.desktop.keyboard->chord(dictationTrigger);
            started = waitUntil([&] { return recording(rig.desktop.environment); }, 300ms);
        }
        ASSERT_TRUE(started) << "the key did nothing " << back.elapsed() << " ms after the portal came back";
        EXPECT_FALSE(rig.shows(portalStopped));
        ASSERT_TRUE(speak(rig.scratch, rig.desktop.environment));
        ASSERT_TRUE(rig.desktop.keyboard->chord(dictationTrigger));
        expected += polished;
        QString value;
        EXPECT_TRUE(waitUntil([&] { return (value = fieldValue(*rig.desktop.accessibility, rig.field)) == expected; }, 30s))
            << value.toStdString();
        ASSERT_TRUE(waitUntil([&] { return !recording(rig.desktop.environment); }, 10s));
    }
}

// KDE's own Screenshot portal under an assistant question: without a GPU its backend
// crashes (or cancels) and takes the program's sessions with it. The question is still
// ended by its key, or ends with a sentence, and the next dictation by key lands.
TEST(WaylandEndToEnd, AScreenshotThatKillsThePortalBackendLeavesTheKeysWorking)
{
    const QString question = QStringLiteral("一加一等于几");
    const QString answer = QStringLiteral("这是回答的文字。");
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(startRig(rig, question, answer));
    rig.peers->model.setHandler([&](const LoopbackHttpRequest& request) { return responsesAnswer(request, answer); });
    NameHolder backend(rig.desktop.session.sessionBusAddress(), QString::fromLatin1(WaylandTestSession::kdeBackendName));
    const QString firstBackend = backend.owner();

    ASSERT_TRUE(triggerStartsRecording(rig.desktop, assistantTrigger));
    const QString failureSentence = QStringLiteral("Could not capture the screen");
    ASSERT_TRUE(waitUntil([&] { return backend.owner() != firstBackend || rig.shows(failureSentence); }, 20s))
        << "the Screenshot portal neither failed nor crashed";
    const bool crashed = backend.owner() != firstBackend;
    backend.release();
    if (crashed) {
        // The test's keyboard went with the backend.
        ASSERT_TRUE(rig.renewKeyboard()) << "the test's keyboard did not start again";
    }
    ASSERT_TRUE(speak(rig.scratch, rig.desktop.environment));
    const int modelRequests = int(rig.peers->model.requests().size());
    bool ended = false;
    for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
        if (recording(rig.desktop.environment))
            rig.desktop.keyboard->chord(assistantTrigger);
        ended = waitUntil([&] { return !recording(rig.desktop.environment); }, 2s);
    }
    ASSERT_TRUE(ended) << "the question could not be ended";
    EXPECT_TRUE(rig.peers->model.waitForRequests(modelRequests + 1, 40s)) << "the question never reached the model";
    EXPECT_TRUE(waitUntil([&] { return rig.shows(answer); }, 30s)) << "the panel shows no answer";

    EXPECT_TRUE(waitUntil([&] { return AtSpi::has(rig.desktop.atspi->states(rig.field), focusedState); }, 10s));
    // A transcript without the repeated word is pasted as heard.
    EXPECT_TRUE(dictates(rig, QStringLiteral("ab") + question));
}
