#pragma once

#include "platform/input/KeyStateReader.h"

#include <QMutex>

#include <set>

// Key state a test sets: keys down by position, flags derived from them unless set.
class SimulatedKeyStateReader final : public KeyStateReader {
public:
    std::uint64_t functionFlags() const override;
    bool keyIsDown(std::uint32_t keyCode) const override;

    // Test face.
    void setKeyDown(std::uint32_t keyCode, bool down);
    void releaseAll();
    // How often the state was read, as a real reader would ask the server.
    int reads() const;

private:
    mutable QMutex m_mutex;
    std::set<std::uint32_t> m_down;
    mutable int m_reads = 0;
};
