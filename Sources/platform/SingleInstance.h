#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// One running copy per user session: the first copy owns the program's name; a later copy
// hands its start (and the URLs it was given) over to the owner and ends.
class SingleInstance {
public:
    struct ReopenRequest {
        QString bundleIdentifier;
        qint64 sourcePID = 0;
        qint64 existingPID = 0;
        QStringList urls;
        // A command for the running copy instead of a reopen ("toggleDictation",
        // "cancelDictation"); empty for a plain start.
        QString command;
    };

    struct Claim {
        enum class Kind {
            owned,       // this copy owns the name (also when it did already)
            taken,       // another copy owns it
            unavailable, // no bus to ask: run alone
        };
        Kind kind = Kind::owned;
        // The owner's process identifier when taken (0 when it could not be read).
        qint64 existingPID = 0;
        // Why the name could not be asked for.
        QString reason;
    };

    virtual ~SingleInstance() = default;

    // Asks for the name `bundleIdentifier` without waiting in line for it.
    virtual Claim claim(const QString& bundleIdentifier) = 0;
    // Delivers the request to the owner; true once the owner has answered within `deadline`.
    virtual bool handOver(const ReopenRequest& request, std::chrono::milliseconds deadline) = 0;
    // Runs on the main thread for every request of a later copy. Requests that come
    // before a handler is set are answered once it is.
    virtual void setReopenHandler(std::function<void(const ReopenRequest&)> handler) = 0;
};
