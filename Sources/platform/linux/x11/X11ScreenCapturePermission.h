#pragma once

#include "platform/screen/ScreenCapturePermission.h"

#include <memory>

class X11Connection;

// X11 has no capture permission: granted while the display can be opened.
class X11ScreenCapturePermission final : public ScreenCapturePermission {
public:
    explicit X11ScreenCapturePermission(std::shared_ptr<X11Connection> connection);
    bool isGranted() const override;
    Missing missing() const override { return Missing::display; }
    void request() override {}

private:
    std::shared_ptr<X11Connection> m_connection;
};
