/*
 * Plays an update cycle against a driver: start stores the driver, checkNow presents the scripted
 * offer, and the driver's choices lead through download and the ready report to relaunch, or end
 * the cycle early. The driver is kept as a plain pointer and the callbacks it receives capture
 * this engine, so each must live as long as the other may call it.
 */
#include "platform/simulated/SimulatedUpdateEngine.h"

namespace {

QString choiceName(UpdateEngine::Choice choice)
{
    switch (choice) {
    case UpdateEngine::Choice::decline:
        return QStringLiteral("decline");
    case UpdateEngine::Choice::install:
        return QStringLiteral("install");
    case UpdateEngine::Choice::dismiss:
        return QStringLiteral("dismiss");
    }
    return QString();
}

} // namespace

bool SimulatedUpdateEngine::start(Driver& driver, QString* error)
{
    if (script.failStart) {
        if (error)
            *error = QStringLiteral("scripted failure");
        return false;
    }
    m_driver = &driver;
    m_started = true;
    return true;
}

void SimulatedUpdateEngine::checkNow()
{
    if (!canCheckNow())
        return;
    ++checks;
    if (!m_driver->mayCheck() || !m_driver->feedURL()) {
        answers.append(QStringLiteral("check:refused"));
        m_driver->aborted(checkRefused, QStringLiteral("refused"));
        // A refused check never sets m_running, so finish would do nothing here; the end is
        // reported directly.
        m_driver->cycleFinished(true);
        return;
    }
    feedsRead.append(*m_driver->feedURL());
    // Set before the driver is called, since abort and finish return early unless a cycle is
    // running.
    m_running = true;
    m_driver->checkBegan([this] { answers.append(QStringLiteral("cancel")); });
    if (!script.offer) {
        abort(noUpdate);
        return;
    }
    const Offer offer = *script.offer;
    m_replied = false;
    m_driver->offered(offer, [this, offer](Choice choice) {
        answers.append(QStringLiteral("offer:") + choiceName(choice));
        if (!m_running)
            return;
        if (choice != Choice::install) {
            finish(false);
            return;
        }
        // A staged offer skips both the download and the ready report: choosing install logs
        // offer:install, ready:install and installed, then relaunch or relaunch:postponed.
        if (offer.staged) {
            answers.append(QStringLiteral("ready:install"));
            answerReady(choice);
            return;
        }
        m_driver->willDownload(offer.version, script.downloadURL);
        m_downloading = true;
        m_driver->downloadBegan([this] { answers.append(QStringLiteral("cancel")); });
    });
}

void SimulatedUpdateEngine::finishDownload()
{
    if (!m_running || !m_downloading)
        return;
    m_downloading = false;
    m_driver->extractionBegan();
    ready();
}

void SimulatedUpdateEngine::ready()
{
    m_replied = false;
    m_driver->readyToInstall([this](Choice choice) {
        // A second answer, or one after the cycle has ended, is ignored and not recorded.
        if (m_replied || !m_running)
            return;
        m_replied = true;
        answers.append(QStringLiteral("ready:") + choiceName(choice));
        answerReady(choice);
    });
}

void SimulatedUpdateEngine::answerReady(Choice choice)
{
    if (choice != Choice::install) {
        finish(false);
        return;
    }
    answers.append(QStringLiteral("installed"));
    // When the driver postpones, the cycle stays running until it calls this callback or the cycle
    // is ended another way; otherwise the relaunch is logged at once.
    const bool postponed = m_driver->postponeRelaunch([this] {
        answers.append(QStringLiteral("relaunch"));
        finish(false);
    });
    if (postponed) {
        answers.append(QStringLiteral("relaunch:postponed"));
        return;
    }
    answers.append(QStringLiteral("relaunch"));
    finish(false);
}

void SimulatedUpdateEngine::abort(int code)
{
    if (!m_running)
        return;
    m_downloading = false;
    m_driver->aborted(code, QStringLiteral("scripted"));
    finish(true);
}

void SimulatedUpdateEngine::dismiss()
{
    if (m_running)
        m_driver->dismissInstallation();
}

void SimulatedUpdateEngine::installAtQuit()
{
    answers.append(QStringLiteral("installAtQuit"));
}

void SimulatedUpdateEngine::endCycle()
{
    finish(false);
}

void SimulatedUpdateEngine::finish(bool withError)
{
    if (!m_running)
        return;
    // Cleared before the driver hears of the end, so it may start another check from
    // cycleFinished, and a repeated finish reports nothing.
    m_running = false;
    m_downloading = false;
    m_driver->cycleFinished(withError);
}
