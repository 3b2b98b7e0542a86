#pragma once

#include "platform/input/PointerScreens.h"

// The screens Qt knows, primary first, and the pointer from QCursor.
class QtPointerScreens final : public PointerScreens {
public:
    QList<Screen> screens() const override;
    QPointF pointer() const override;
};
