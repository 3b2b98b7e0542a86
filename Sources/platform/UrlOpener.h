#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

// Opens an address with the desktop's handler for it (the default browser for https).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when no handler took the address. Never waits on the caller's thread.
    virtual QCoro::Task<bool> open(QUrl url) = 0;
};
