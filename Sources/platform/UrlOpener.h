#pragma once

#include <QUrl>

// Opens an address with the desktop's handler for it (the default browser for https).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop refuses or has no handler.
    virtual bool open(const QUrl& url) = 0;
};
