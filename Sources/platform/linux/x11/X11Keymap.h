#pragma once

#include "platform/input/KeyPositions.h"

#include <QString>

#include <cstdint>

class XcbConnection;

// What the X server's keymap says about keys: key positions by XKB key name, the
// modifier bits that NumLock and Super sit on, and which key plays Fn.
struct X11Keymap {
    KeyPositions positions;
    std::uint16_t numLockMask = 0;
    std::uint16_t superMask = 0;
    // Set when the configured Fn key was refused: a log-ready "name=... reason=... fallback=RCTL".
    QString functionKeyNote;
    bool valid = false;

    // `functionKeyName` is an XKB key name; only a key that types no character may play Fn.
    static X11Keymap read(XcbConnection& connection, const QString& functionKeyName);
};
