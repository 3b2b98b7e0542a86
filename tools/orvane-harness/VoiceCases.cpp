/*
 * Reads a list of voice cases and plays them against one running program, comparing what it
 * reports with what each case expects. parse() checks the whole list before anything is launched.
 * runVoiceCases() then starts the program once and takes each case through the same path: prepare
 * the sound, set the peers' answers, open a field, send the commands, wait for the result file.
 * Files in the run's folder are the way back from the program, so the run id and the case id must
 * lead both sides to the same path. A failed case is reported and the next one goes on.
 */
#include "VoiceCases.h"

#include "HarnessDesktop.h"
#include "harness/VoiceRegressionHarness.h"
#include "platform/PrivateFiles.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTextStream>

using namespace std::chrono_literals;

namespace {

QString text(const QJsonObject& object, const char* key)
{
    // A missing key and a value that is not a string both give an empty string, so callers that
    // must tell "absent" from "empty" ask contains() first.
    return object.value(QLatin1String(key)).toString();
}

QString number(const QJsonObject& result, const char* key)
{
    const QJsonValue value = result.value(QLatin1String(key));
    // Fractions are cut off, 812.9 becomes 812; a missing, null or non-numeric value prints as "-"
    // and not as a misleading 0.
    return value.isDouble() ? QString::number(qint64(value.toDouble())) : QStringLiteral("-");
}

std::optional<QJsonObject> readObject(const QString& path)
{
    QFile file(path);
    // Missing, unparsable and non-object files all look the same to the caller, which lets
    // awaitObject() simply try again.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Waits for a JSON file the program writes whole (it replaces files atomically).
std::optional<QJsonObject> awaitObject(const QString& path, std::chrono::milliseconds deadline)
{
    std::optional<QJsonObject> object;
    // The returned bool is not needed: each try overwrites the object, so it stays empty unless a
    // read succeeded.
    awaitCondition([&] { return (object = readObject(path)).has_value(); }, deadline);
    return object;
}

// The application dictated into: a focused field that reports every change of its text.
struct Field {
    QProcess process;
    QByteArray output;

    bool start(const HarnessDesktop& desktop, QString* error)
    {
        process.setProcessEnvironment(desktop.environment());
        process.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--report-edits")});
        // The first complete line of output is the sign that the child is up; a started process
        // alone would be too early to send the first command.
        if (!process.waitForStarted(10000) || !awaitCondition([&] { return read().contains('\n'); }, 20s)) {
            *error = QStringLiteral("the field to dictate into did not start");
            return false;
        }
        return true;
    }
    QByteArray read()
    {
        // Each byte can be read from the process once, so the output is gathered here. A line may
        // arrive in pieces, and searching just the newest piece would miss it.
        output += process.readAllStandardOutput();
        return output;
    }
    // Matches the word at the start of a line, be it the first line or a later one. The left side
    // runs first and refreshes the output that the right side looks at.
    bool edited() { return read().contains("\nedited ") || output.startsWith("edited "); }
    ~Field()
    {
        // Waiting after the kill makes sure the old field is gone before the next case opens its
        // own.
        process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace

std::optional<QList<VoiceCase>> VoiceCase::parse(const QByteArray& json, const QString& folder, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        *error = QStringLiteral("the cases file is not a JSON list");
        return std::nullopt;
    }
    QList<VoiceCase> cases;
    // Ids seen so far. Two cases with one id would share a result file, and "ready" would collide
    // with the ready.json the program writes at startup.
    QStringList ids;
    for (const QJsonValue& value : document.array()) {
        // An entry that is not an object becomes an empty one here and is then refused for its
        // empty id.
        const QJsonObject object = value.toObject();
        VoiceCase voiceCase;
        voiceCase.id = text(object, "id");
        // Counts from 1 for the reader: after two accepted cases the message starts with "case 3:
        // ".
        const QString where = QStringLiteral("case ") + QString::number(cases.size() + 1) + QStringLiteral(": ");
        // The harness names result files by the sanitised id: the driver must find them.
        if (voiceCase.id.isEmpty() || VoiceRegressionHarness::safePathComponent(voiceCase.id) != voiceCase.id
            || voiceCase.id == QLatin1String("ready") || ids.contains(voiceCase.id)) {
            *error = where + QStringLiteral("the id must be new, not \"ready\", and only letters, numbers, \"-\" and \"_\"");
            return std::nullopt;
        }
        ids.append(voiceCase.id);
        for (const QJsonValue& command : object.value(QLatin1String("commands")).toArray())
            voiceCase.commands.append(command.toString());
        // A command that is not a string was turned into an empty one, so ["play", 5] is refused
        // here, as is a missing or empty list.
        if (voiceCase.commands.isEmpty() || voiceCase.commands.contains(QString())) {
            *error = where + QStringLiteral("\"commands\" must be a list of names");
            return std::nullopt;
        }
        const QString wav = text(object, "wav");
        // A relative name is taken from the given folder and an absolute one is kept. No name
        // stays empty, because runVoiceCases() reads that as "no recording supplied".
        voiceCase.wav = wav.isEmpty() ? QString() : QDir(folder).absoluteFilePath(wav);
        voiceCase.speak = text(object, "speak");
        // Presence decides, not content: "transcript": "" makes the speech peer answer with
        // nothing, while leaving the key out makes it repeat the spoken text.
        voiceCase.transcript = object.contains(QLatin1String("transcript")) ? text(object, "transcript") : voiceCase.speak;
        voiceCase.polished = text(object, "polished");
        if (object.contains(QLatin1String("status")))
            voiceCase.status = text(object, "status");
        // Left unset, the text is not compared at all; an empty string demands an empty
        // transcript.
        if (object.contains(QLatin1String("expected")))
            voiceCase.expected = text(object, "expected");
        cases.append(voiceCase);
    }
    // An empty list would otherwise run nothing and count as a success.
    if (cases.isEmpty()) {
        *error = QStringLiteral("the cases file lists no case");
        return std::nullopt;
    }
    return cases;
}

QString voiceResultLine(const QString& caseID, const QJsonObject& result, qint64 startupReadyMs)
{
    // All values go in with one arg() call, which replaces the markers in a single pass; a "%2"
    // inside a status would not be filled in. The startup time is the same for each case, as the
    // program starts once.
    return QStringLiteral("case=%1 status=%2 startupReadyMs=%3 audioCaptureStartDelayMs=%4 timeToTextMs=%5 polishingTimeMs=%6")
        .arg(caseID, text(result, "status"), QString::number(startupReadyMs), number(result, "audioCaptureStartDelayMs"),
             number(result, "timeToTextMs"), number(result, "polishingTimeMs"));
}

QStringList voiceMismatches(const VoiceCase& voiceCase, const QJsonObject& result)
{
    // An empty list means the case went as expected. Both checks run, so a wrong status does not
    // hide a wrong text.
    QStringList mismatches;
    if (text(result, "status") != voiceCase.status)
        mismatches.append(QStringLiteral("status %1, expected %2").arg(text(result, "status"), voiceCase.status));
    if (voiceCase.expected && text(result, "transcript") != *voiceCase.expected)
        mismatches.append(QStringLiteral("text \"%1\", expected \"%2\"").arg(text(result, "transcript"), *voiceCase.expected));
    return mismatches;
}

// Problems before the loop end the run with false; inside it they cost just the case. True
// therefore means that each case gave its expected result and no signal came.
bool runVoiceCases(HarnessDesktop& desktop, const QString& program, const QList<VoiceCase>& cases,
                   const QString& resultsFolder, QTextStream& out)
{
    const auto fail = [&](const QString& reason) {
        out << "error: " << reason << Qt::endl;
        return false;
    };
    if (!resultsFolder.isEmpty() && !PrivateFiles::ensureFolder(resultsFolder))
        return fail(QStringLiteral("cannot make the results folder ") + resultsFolder);

    // The driver's own bus connection stays open for the whole run: the program asks the
    // bus for the user of each trigger's sender.
    const QString connectionName = QStringLiteral("orvane-harness");
    QDBusConnection bus = QDBusConnection::connectToBus(desktop.sessionBusAddress(), connectionName);
    const auto closeBus = qScopeGuard([&] { QDBusConnection::disconnectFromBus(connectionName); });
    if (!bus.isConnected())
        return fail(QStringLiteral("no session bus"));

    // The time makes the id new for the run, so a ready.json left by an earlier run is not taken
    // for this one's.
    const QString runID = QStringLiteral("harness-") + QString::number(QDateTime::currentSecsSinceEpoch());
    const QString runFolder = desktop.programEnvironment().value(QStringLiteral("XDG_DATA_HOME"))
        + QStringLiteral("/Orvane/VoiceRegression/") + runID;
    QProcess orvane;
    orvane.setProcessEnvironment(desktop.programEnvironment());
    orvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    orvane.start(program, {QString::fromLatin1(VoiceRegressionHarness::enableFlag), QString::fromLatin1(VoiceRegressionHarness::runIDFlag), runID});
    // Runs on each return below. It is declared after the guard for the bus and so runs before it:
    // the program stops while the driver's connection is still open.
    const auto stop = qScopeGuard([&] {
        orvane.terminate();
        if (!orvane.waitForFinished(15000)) {
            orvane.kill();
            orvane.waitForFinished(5000);
        }
    });
    if (!orvane.waitForStarted(10000))
        return fail(QStringLiteral("the program did not start"));
    const std::optional<QJsonObject> ready = awaitObject(runFolder + QStringLiteral("/ready.json"), 60s);
    if (!ready)
        return fail(QStringLiteral("no ready.json within 60 s"));
    const qint64 startupReadyMs = qint64(ready->value(QLatin1String("startupReadyMs")).toDouble());

    bool allAsExpected = true;
    for (const VoiceCase& voiceCase : cases) {
        // Prints the reason and marks the run as failed, but does not leave the case; each use is
        // followed by continue.
        const auto caseFails = [&](const QString& reason) {
            out << "case=" << voiceCase.id << " error: " << reason << Qt::endl;
            allAsExpected = false;
        };
        // The sound is the case's WAV if it has one, else its text spoken into a file, else room
        // noise. A case with both "wav" and "speak" plays the WAV.
        QString speech = voiceCase.wav, error;
        if (speech.isEmpty() && !voiceCase.speak.isEmpty()) {
            // The id can serve as a file name because parse() accepted just those that sanitising
            // leaves unchanged.
            speech = desktop.scratch() + QStringLiteral("/") + voiceCase.id + QStringLiteral(".wav");
            if (!desktop.speak(voiceCase.speak, speech, &error)) {
                caseFails(error);
                continue;
            }
        }
        if (speech.isEmpty()) {
            speech = desktop.scratch() + QStringLiteral("/room-noise.wav");
            if (!desktop.writeRoomNoise(speech, &error)) {
                caseFails(error);
                continue;
            }
        }
        desktop.setAnswers(voiceCase.transcript, voiceCase.polished);
        // A recording still open from the case before would satisfy the wait after the first
        // command, and the commands would run ahead of the real start.
        if (!awaitCondition([&] { return !desktop.recording(); }, 30s)) {
            caseFails(QStringLiteral("the last recording never ended"));
            continue;
        }
        // Opened before the commands, so it is there to catch pasted text. It belongs to this pass
        // of the loop and is closed by a continue as well.
        Field field;
        if (!field.start(desktop, &error)) {
            caseFails(error);
            continue;
        }
        const QString resultPath = runFolder + QStringLiteral("/") + voiceCase.id + QStringLiteral(".json");
        // A file already at this path would be read at once as the result of this case.
        QFile::remove(resultPath);
        bool made = true;
        // Stops at the first command that fails; the error text is then the one set last.
        for (qsizetype index = 0; index < voiceCase.commands.size() && made; ++index) {
            const QString& command = voiceCase.commands.at(index);
            // "play" is carried out by the driver itself; other names go to the program as they
            // stand.
            if (command == QLatin1String("play")) {
                made = desktop.play(speech, &error);
            } else {
                made = bus.send(VoiceRegressionHarness::triggerMessage(runID, command, voiceCase.id));
                // Set whether or not the send worked, since it is read just when the step failed.
                // The same holds for the recording message below.
                error = QStringLiteral("the trigger could not be posted");
            }
            // A stop while the recorder still starts is dropped, as a user's would be: the
            // next command waits for the recording, then a moment as a speaker does.
            if (made && index == 0) {
                made = awaitCondition([&] { return desktop.recording(); }, 30s);
                error = QStringLiteral("no recording started");
                // A condition that is never true makes this a pause that still processes events
                // and ends early on a signal.
                awaitCondition([] { return false; }, 500ms);
            }
        }
        if (!made) {
            caseFails(error);
            continue;
        }
        const std::optional<QJsonObject> result = awaitObject(resultPath, 90s);
        if (!result) {
            caseFails(QStringLiteral("no result within 90 s"));
            continue;
        }
        // Stored before the comparison, so the result of a mismatching case is kept too.
        if (!resultsFolder.isEmpty())
            PrivateFiles::writeAtomically(resultsFolder + QStringLiteral("/") + voiceCase.id + QStringLiteral(".json"),
                                          QJsonDocument(*result).toJson());
        QStringList mismatches = voiceMismatches(voiceCase, *result);
        // Text reaching the field counts against the case even if status and transcript are right.
        if (field.edited())
            mismatches.append(QStringLiteral("text was pasted into the focused field"));
        out << voiceResultLine(voiceCase.id, *result, startupReadyMs);
        if (!mismatches.isEmpty()) {
            out << " mismatch: " << mismatches.join(QStringLiteral("; "));
            allAsExpected = false;
        }
        // Ends the line and flushes it, so each case shows up as soon as it is done. A mismatch
        // stands on the same line as its figures.
        out << Qt::endl;
    }
    // A signal after the last wait would not show up in any case, so the flag is asked once more.
    return allAsExpected && !HarnessInterruption::requested();
}
