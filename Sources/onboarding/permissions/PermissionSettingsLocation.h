#pragma once

#include <QRectF>

#include <optional>

// Where the desktop's settings window shows the program's row and switch for a
// permission. Global display coordinates, origin at the top left, y downwards.
struct PermissionSettingsLocation {
    QRectF window;
    // Present only when exactly one switch was found.
    std::optional<QRectF> toggle;
    // Whether that switch is on; absent when unread, always absent without `toggle`.
    std::optional<bool> toggleEnabled;
    // Rows showing the program's name; absent when none was found or the page is another.
    std::optional<int> matchingRows;
    // The label of the program's row, present only when one row was settled on.
    std::optional<QRectF> appRow;
};
