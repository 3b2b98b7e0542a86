#pragma once

#include "platform/input/SyntheticInput.h"

#include <memory>

class X11Connection;

// Clicks through the XTEST extension; trusted when the server offers it.
class XTestSyntheticInput final : public SyntheticInput {
public:
    explicit XTestSyntheticInput(std::shared_ptr<X11Connection> connection);
    bool isTrusted() const override;
    bool click(QPointF point) override;

private:
    std::shared_ptr<X11Connection> m_connection;
};
