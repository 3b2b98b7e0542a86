#pragma once

#include "platform/UrlOpener.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>

// The user's opener (xdg-open, which hands the address to the desktop's own), then each
// command of $BROWSER: a colon-separated list whose "%s" stands for the address (added at the
// end when absent) and "%%" for a percent sign. Every command runs without a shell; standard
// error goes nowhere (the terminal the program was started from stays quiet), and so does
// xdg-open's output, while a $BROWSER command's output is its own.
class DesktopUrlOpener final : public UrlOpener {
public:
    struct Options {
        // A handler still running this long after its start took the address (a browser it
        // started stays open, and is never ended by us); one ending sooner took it when it
        // ends with 0.
        std::chrono::milliseconds settle {std::chrono::seconds(3)};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    };

    DesktopUrlOpener();
    explicit DesktopUrlOpener(Options options);

    QCoro::Task<bool> open(QUrl url) override;

    // The commands tried for `url`, in order, each an executable's path and its arguments;
    // those whose program is not found on the environment's PATH are left out.
    static QList<QStringList> commands(const QUrl& url, const QProcessEnvironment& environment);

private:
    Options m_options;
};
