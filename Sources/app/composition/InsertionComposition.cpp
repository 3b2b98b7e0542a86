#include "app/composition/InsertionComposition.h"

#include "app/TargetAppInserterPort.h"
#include "diagnostics/AppLogger.h"
#include "insertion/CorrectionObservation.h"
#include "insertion/TargetAppInserter.h"
#include "platform/Pasteboard.h"
#include "platform/PlatformServices.h"
#include "platform/wayland/KWinClipboardFocus.h"
#include "platform/wayland/KWinPanelFocus.h"
#include "screen/AccessibilityCaptureWorker.h"
#include "screen/ScreenCaptureService.h"
#include "voice/VoiceFlowSeams.h"

#include <QCoreApplication>

InsertionComposition::InsertionComposition(const PlatformServices& services)
{
    if (!services.accessibility || !services.syntheticKeys || !services.pasteboard) {
        ORVANE_LOG(QStringLiteral("voiceInput inserter unavailable reason=noAccessibility"));
        clipboardInserter = std::make_unique<ClipboardOnlyInserter>(services.pasteboard.get());
        flowInserter = clipboardInserter.get();
        return;
    }
    // KWin gives every new window the keyboard (our panels hand it back through our
    // script) and the clipboard only to the window with the keyboard.
    if (PlatformServices::isWaylandSession() && services.dataFolders
        && KWinPanelFocus::install(QDBusConnection::sessionBus(),
            services.dataFolders->orvaneFolder() + QStringLiteral("/Portal/kwin-floating-panels.js"),
            QCoreApplication::applicationPid())) {
        ORVANE_LOG(QStringLiteral("voiceInput kwinScript loaded=true"));
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { KWinPanelFocus::remove(QDBusConnection::sessionBus()); });
        clipboardFocus = std::make_unique<KWinClipboardFocus>();
        // Our own windows' copies take the keyboard the same way.
        focusedPasteboard = services.pasteboard;
        focusedPasteboard->setClipboardFocus(clipboardFocus.get());
    }
    TargetAppInserter::Services inserterServices;
    inserterServices.accessibility = services.accessibility.get();
    inserterServices.applications = services.runningApplications.get();
    inserterServices.pasteboard = services.pasteboard.get();
    inserterServices.keys = services.syntheticKeys.get();
    inserterServices.clicks = services.clickMonitor.get();
    inserterServices.clipboardFocus = clipboardFocus.get();
    inserter = std::make_unique<TargetAppInserter>(std::move(inserterServices));
    treeWorker = std::make_unique<AccessibilityCaptureWorker>(
        AccessibilityCaptureWorker::defaultHandler(*services.accessibility, *services.runningApplications));
    CorrectionObservation::Services observationServices;
    observationServices.accessibility = services.accessibility.get();
    observationServices.applications = services.runningApplications.get();
    observationServices.treeWorker = treeWorker.get();
    observationServices.sendKeys = services.sendKeyMonitor.get();
    observationServices.clock = services.clock.get();
    screenCapture = std::make_unique<ScreenCaptureService>(services);
    ScreenCaptureService* capture = screenCapture.get();
    observationServices.captureScreenshot = [capture](qint64 processIdentifier, QString folder) {
        return capture->captureVisibleContext(processIdentifier, std::move(folder));
    };
    observationServices.temporaryDirectory = services.dataFolders->temporaryDirectory();
    correctionObservation = std::make_unique<CorrectionObservation>(std::move(observationServices));
    CorrectionObservation* observation = correctionObservation.get();
    inserter->setCorrectionObservationStarter(
        [observation](TargetAppInserter::CorrectionObservationRequest request) { observation->start(std::move(request)); });
    inserterPort = std::make_unique<TargetAppInserterPort>(*inserter, observation);
    flowInserter = inserterPort.get();
}

InsertionComposition::~InsertionComposition()
{
    if (focusedPasteboard)
        focusedPasteboard->setClipboardFocus(nullptr);
}

std::optional<RunningApplication> InsertionComposition::targetApplication() const
{
    return inserter ? inserter->target().targetApplicationSnapshot() : std::nullopt;
}
