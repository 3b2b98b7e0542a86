#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class HarnessDesktop;
class QTextStream;

// One scripted dictation of a cases file (a JSON array of objects):
//   "id"              the case id (the result file's name)
//   "commands"        harness actions in order ("toggle", "polishing_toggle", ...), and
//                     "play" where the case's sound goes into the microphone
//   "wav" / "speak"   the speech: a WAV file (relative to the cases file), or a text
//                     espeak-ng says; neither: the noise of a quiet room
//   "transcript"      what the loopback speech peer hears (default: "speak")
//   "polished"        what the loopback model makes of it (default: the transcript)
//   "status"          the expected status (default "success")
//   "expected"        the expected final text, when given
struct VoiceCase {
    QString id;
    QStringList commands;
    QString wav;
    QString speak;
    QString transcript;
    QString polished;
    QString status = QStringLiteral("success");
    std::optional<QString> expected;

    // The cases of a file; none with the reason when it is not a list of valid cases.
    static std::optional<QList<VoiceCase>> parse(const QByteArray& json, const QString& folder, QString* error);
};

// Runs the cases against one launch of the program with the voice regression harness on:
// waits for ready.json, then for each case starts a field to dictate into, posts the
// commands on the session bus (waiting for the recording after the first one), plays the
// sound at "play", and reads the case's result. One line per case goes to `out`; result
// files are copied to `resultsFolder` when one is given. False when a case did not end as
// expected, text was pasted, or the run could not be made.
bool runVoiceCases(HarnessDesktop& desktop, const QString& program, const QList<VoiceCase>& cases,
                   const QString& resultsFolder, QTextStream& out);

// The line printed for one result: status and timings, "-" for an absent one.
QString voiceResultLine(const QString& caseID, const QJsonObject& result, qint64 startupReadyMs);
// What is wrong with a result against its case; empty when nothing.
QStringList voiceMismatches(const VoiceCase& voiceCase, const QJsonObject& result);
