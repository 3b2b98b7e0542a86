#pragma once

#include "platform/UrlOpener.h"

// The desktop's URL handler (xdg-open and the portal, through QDesktopServices).
class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};
