// Stop tap -> the assistant's answer shown: the real program signed in on the end-to-end
// tests' desktop (see bench_stop_tap_to_text), loopback speech and model peers that answer
// at once (the model with a streamed Responses answer), and the paste tests' Qt field in
// front. Each iteration asks one question with the assistant key (Right Ctrl + Space, then
// speech into the microphone, then the stop tap); the time runs from the stop tap's key
// press until the answer is the name of a showing element of the program, scrolled into
// view: the moment the program announces that name over the accessibility bus (stamped on
// a thread of its own), or, where the element was not in sight then, the moment it is
// seen in sight. Each answer is a text of its own, so an earlier one on the screen never
// counts. Argument: whether the question is about the screen (the key's screenshot goes
// with it). Counters: p50/p95/max in ms, and the p50 of its parts (the stop tap until the
// speech peer has the recording, until the model peer has the question, until the answer
// shows). Target: at most 600 ms p95.
#include "DictationDesktop.h"

#include "BenchWaiting.h"

#include <benchmark/benchmark.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QThread>

#include <chrono>
#include <vector>

namespace {

using namespace desktop_e2e;
using namespace std::chrono_literals;

// Hears the program's name changes on a thread of its own, so each is stamped as it comes.
// The announcement names the element, not its new name: that is read afterwards.
class NameAnnouncements final : public QObject {
    Q_OBJECT
public:
    struct Heard {
        AccessibleElement element;
        qint64 at = 0;
    };

    // Only the program's own announcements reach this connection.
    bool listen(QDBusConnection bus, const QString& programBusName)
    {
        moveToThread(&m_thread);
        m_thread.start();
        // The program's toolkit sends a name change only once one is registered.
        QDBusMessage subscribe = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        subscribe.setArguments({QStringLiteral("object:property-change:accessible-name")});
        bus.call(subscribe, QDBus::Block, 2000);
        return bus.connect(programBusName, QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"), this,
            SLOT(onPropertyChange(QString, int, int, QDBusVariant, QDBusMessage)));
    }
    ~NameAnnouncements() override
    {
        m_thread.quit();
        m_thread.wait(5000);
    }

    // The name changes heard since the last call, oldest first.
    QList<Heard> take()
    {
        QMutexLocker locker(&m_mutex);
        return std::exchange(m_heard, {});
    }

private slots:
    void onPropertyChange(const QString& kind, int, int, const QDBusVariant&, const QDBusMessage& message)
    {
        const qint64 at = steadyMicroseconds();
        if (kind != QStringLiteral("accessible-name"))
            return;
        QMutexLocker locker(&m_mutex);
        m_heard.append(Heard {AccessibleElement {message.service(), message.path()}, at});
    }

private:
    QThread m_thread;
    QMutex m_mutex;
    QList<Heard> m_heard;
};

class AssistantDesktop final : public DictationDesktop {
public:
    using ProgramOnDesktop::accessibility;
    using ProgramOnDesktop::atspi;
    using ProgramOnDesktop::model;
    using ProgramOnDesktop::programElement;
    using ProgramOnDesktop::showingNamed;
    using ProgramOnDesktop::startAssistantRecording;
    using ProgramOnDesktop::transcripts;

    // An assistant question up to its stop tap; when it was pressed (steady clock, µs).
    std::optional<qint64> askUntilTheStopTap()
    {
        startAssistantRecording();
        if (HasFatalFailure())
            return std::nullopt;
        return speakUntilTheStopTap();
    }

    // When `answer` was shown (steady clock, µs): when the element that came to bear it
    // announced its name, or, where it was not showing then, when it is first seen showing.
    // Without such an announcement the program's showing elements are searched, and the
    // answer counts from when a search found it.
    std::optional<qint64> answerShown(NameAnnouncements& names, const QString& answer, std::chrono::milliseconds deadline)
    {
        std::optional<qint64> shown;
        std::optional<NameAnnouncements::Heard> named;
        bool lookedAtTheNamed = false;
        const QDeadlineTimer announced(5s);
        serveUntil([&] {
            for (const NameAnnouncements::Heard& heard : names.take()) {
                const AccessibleRead read = accessibility->read(heard.element, AX::title, timeout);
                const auto* name = std::get_if<QString>(&read.value);
                if (!named && name && name->contains(answer))
                    named = heard;
            }
            if (named) {
                const qint64 looked = steadyMicroseconds();
                if (AtSpi::has(atspi->states(named->element), showingState) && inView(named->element))
                    shown = lookedAtTheNamed ? looked : named->at;
                lookedAtTheNamed = true;
                return shown.has_value();
            }
            if (!announced.hasExpired())
                return false;
            const qint64 searched = steadyMicroseconds();
            if (showingNamed([&](const QString& name) { return name.contains(answer); }))
                shown = searched;
            ++searches;
            return shown.has_value();
        }, deadline);
        return shown;
    }

    // The element's top is inside the scroll area that holds it (a showing element may be
    // scrolled out of sight); one outside any scroll area is in view.
    bool inView(const AccessibleElement& element)
    {
        const auto rect = [&](const AccessibleElement& of) -> std::optional<QRectF> {
            const AccessibleRead position = accessibility->read(of, AX::position, timeout);
            const AccessibleRead size = accessibility->read(of, AX::size, timeout);
            const auto* origin = std::get_if<QPointF>(&position.value);
            const auto* extent = std::get_if<QSizeF>(&size.value);
            if (!origin || !extent)
                return std::nullopt;
            return QRectF(*origin, *extent);
        };
        const std::optional<QRectF> own = rect(element);
        if (!own)
            return false;
        constexpr uint scrollPaneRole = 49, viewportRole = 70;
        AccessibleElement current = element;
        for (int depth = 0; depth < 30; ++depth) {
            const AccessibleRead parent = accessibility->read(current, AX::parent, timeout);
            const auto* up = std::get_if<AccessibleElement>(&parent.value);
            if (!up)
                return true;
            current = *up;
            const uint role = atspi->role(current);
            if (role != scrollPaneRole && role != viewportRole)
                continue;
            const std::optional<QRectF> area = rect(current);
            return area && own->top() >= area->top() && own->top() < area->bottom();
        }
        return true;
    }

    int searches = 0;
};

void BM_AssistantStopTapToAnswer(benchmark::State& state)
{
    AssistantDesktop desktop;
    DictationDesktop::Launch how;
    how.targetArguments = {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--clipboard"), QStringLiteral("--report-edits")};
    if (!desktop.start(how)) {
        state.SkipWithError("the desktop did not start");
        return;
    }
    // A question about the screen sends the key's screenshot with it.
    desktop.transcripts = {state.range(0) == 1 ? QStringLiteral("屏幕上显示的是什么") : QStringLiteral("一加一等于几")};
    int asked = 0;
    QString answer;
    desktop.model.setHandler([&](const LoopbackHttpRequest& request) { return responsesAnswer(request, answer); });
    NameAnnouncements names;
    const auto accessibilityBus = desktop.accessibility->bus();
    if (!accessibilityBus || !names.listen(*accessibilityBus, desktop.programElement->busName)) {
        state.SkipWithError("the program's announcements cannot be heard");
        return;
    }
    std::vector<double> milliseconds, toSpeech, toModel, toShown;
    for (auto _ : state) {
        answer = QStringLiteral("一加一等于二。第 %1 次。").arg(++asked);
        names.take();
        const std::optional<qint64> stopped = desktop.askUntilTheStopTap();
        if (!stopped) {
            state.SkipWithError("no recording or no speech");
            break;
        }
        const std::optional<qint64> shown = desktop.answerShown(names, answer, 20s);
        if (!shown) {
            state.SkipWithError(("the answer was not shown" + desktop.peerRequests()).c_str());
            break;
        }
        // What was timed is what a look at the program's showing elements finds.
        if (!desktop.showingNamed([&](const QString& name) { return name.contains(answer); })) {
            state.SkipWithError("the announced answer is not among the showing elements");
            break;
        }
        milliseconds.push_back(double(*shown - *stopped) / 1000.0);
        toSpeech.push_back(double(desktop.heardAt - *stopped) / 1000.0);
        toModel.push_back(double(desktop.polishAskedAt - desktop.heardAt) / 1000.0);
        toShown.push_back(double(*shown - desktop.polishAskedAt) / 1000.0);
        // The next question starts from rest: the HUD gone.
        if (!desktop.hudGone()) {
            desktop.noteShownTexts();
            state.SkipWithError(("the HUD stayed" + desktop.peerRequests()).c_str());
            break;
        }
        pump(500ms);
    }
    desktop.stop();
    state.counters["p50_ms"] = percentile(milliseconds, 0.5);
    state.counters["p95_ms"] = percentile(milliseconds, 0.95);
    state.counters["max_ms"] = percentile(milliseconds, 1.0);
    // Where the time goes (p50): stop tap -> the speech peer has the recording -> the model
    // peer has the question -> the answer shows.
    state.counters["to_speech_p50_ms"] = percentile(toSpeech, 0.5);
    state.counters["to_model_p50_ms"] = percentile(toModel, 0.5);
    state.counters["to_shown_p50_ms"] = percentile(toShown, 0.5);
    // Answers found by searching the program's elements rather than by their announcement.
    state.counters["searches"] = desktop.searches;
}

BENCHMARK(BM_AssistantStopTapToAnswer)->ArgName("about_the_screen")->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return desktop_e2e::runDictationBenches(argc, argv);
}

#include "AssistantStopTapToAnswerBench.moc"
