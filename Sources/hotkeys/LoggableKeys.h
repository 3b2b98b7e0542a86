#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

// What log lines may name of a key: the Fn key, modifiers and keys of configured bindings
// by number, any other key as "other", so typed text never reaches a log. Callable from
// any thread.
class LoggableKeys {
public:
    void setBoundKeys(std::set<std::uint32_t> keyCodes);
    QString name(std::uint32_t keyCode) const;
    std::vector<QString> names(const std::set<std::uint32_t>& keyCodes) const;

private:
    mutable std::mutex m_lock;
    std::set<std::uint32_t> m_boundKeys;
};
