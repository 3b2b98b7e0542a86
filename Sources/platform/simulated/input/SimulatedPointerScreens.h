/*
 * Returns the screens and pointer last set, without checking that the pointer lies on a screen.
 * There is no lock, so setters and readers belong on one thread.
 */
#pragma once

#include "platform/input/PointerScreens.h"

// Screens and a pointer the test places.
class SimulatedPointerScreens final : public PointerScreens {
public:
    SimulatedPointerScreens();

    QList<Screen> screens() const override { return m_screens; }
    QPointF pointer() const override { return m_pointer; }

    // Test face.
    void setScreens(QList<Screen> screens) { m_screens = std::move(screens); }
    void setPointer(QPointF pointer) { m_pointer = pointer; }

private:
    QList<Screen> m_screens;
    QPointF m_pointer;
};
