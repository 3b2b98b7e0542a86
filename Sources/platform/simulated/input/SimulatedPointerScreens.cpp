/*
 * Starts with one screen and the pointer at its centre.
 */
#include "platform/simulated/input/SimulatedPointerScreens.h"

SimulatedPointerScreens::SimulatedPointerScreens()
    : m_screens {{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040)}}
    , m_pointer(960, 540)
{
}
