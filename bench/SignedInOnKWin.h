#pragma once

// The real program signed in on a headless KDE Plasma desktop of the bench's own (KWin with
// the desktop portals, see tests/support/WaylandProgramDesktop.h), with the tests' sound
// server and loopback speech and model peers; quit at the end.
#include "support/WaylandProgramDesktop.h"

#include <benchmark/benchmark.h>

#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariant>

struct SignedInOnKWin {
    SignedInOnKWin(const QString& spoken, const QString& polished)
        : peers(spoken, polished)
    {
    }
    ~SignedInOnKWin() { EndToEnd::quit(program); }

    // False, with the bench skipped and told why, when a part did not start. `defaults`: user
    // defaults written before the program starts.
    bool start(benchmark::State& state, const QMap<QString, QVariant>& defaults = {})
    {
        QString error;
        if (!EndToEnd::prepareScratch(scratch, {}) || !pulse.start(&error)) {
            state.SkipWithError("no scratch folder, tools or sound server");
            return false;
        }
        if (!defaults.isEmpty() && !home.writeDefaults(defaults)) {
            state.SkipWithError("the user defaults were not written");
            return false;
        }
        if (!peers.standIn.listen() || !desktop.start(home, &error)) {
            state.SkipWithError(("the desktop did not start: " + error).toStdString().c_str());
            return false;
        }
        program.setProcessEnvironment(peers.programEnvironment(desktop.environment));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(ORVANE_EXECUTABLE), {});
        if (!program.waitForStarted(10000) || !EndToEnd::signedIn(program, desktop, peers.standIn)) {
            state.SkipWithError("the program did not sign in");
            return false;
        }
        return true;
    }

    QTemporaryDir scratch;
    PulseAudioTestServer pulse {scratch.path()};
    const EndToEnd::Home home {scratch};
    EndToEnd::DictationPeers peers;
    EndToEnd::Desktop desktop;
    QProcess program;
};
