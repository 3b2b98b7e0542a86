#pragma once

#include "account/AccountSession.h"
#include "app/OrvaneApp.h"
#include "platform/simulated/SimulatedUrlOpener.h"
#include "support/TestBrowser.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QtGlobal>

#include <chrono>

// The program pointed at the local stand-in, as scripts/run starts it.
class ServiceOriginOverride {
public:
    explicit ServiceOriginOverride(const QUrl& origin) { qputenv("ORVANE_SERVICE_ORIGIN", origin.toString().toUtf8()); }
    ~ServiceOriginOverride() { qunsetenv("ORVANE_SERVICE_ORIGIN"); }
};

// Starts the program with its sign-in pages opened in `browser`, once the account kept
// from an earlier start was read.
inline ::testing::AssertionResult startWithBrowser(OrvaneApp& app, TestBrowser& browser)
{
    auto opener = std::dynamic_pointer_cast<SimulatedUrlOpener>(app.services().urlOpener);
    if (!opener)
        return ::testing::AssertionFailure() << "not the simulated URL opener";
    opener->setOnOpen([&browser](const QUrl& url) { browser.visit(url); });
    app.start();
    if (!waitUntil([&] { return !app.account().restoring(); }, std::chrono::seconds(10)))
        return ::testing::AssertionFailure() << "the kept account was never read";
    return ::testing::AssertionSuccess();
}
