#pragma once

#include <QUrl>
#include <QtGlobal>

// The program pointed at the local stand-in, as scripts/run starts it.
class ServiceOriginOverride {
public:
    explicit ServiceOriginOverride(const QUrl& origin) { qputenv("ORVANE_SERVICE_ORIGIN", origin.toString().toUtf8()); }
    ~ServiceOriginOverride() { qunsetenv("ORVANE_SERVICE_ORIGIN"); }
};
