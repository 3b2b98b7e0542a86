#pragma once

#include <QtGlobal>

// Bounds one accessibility tree read.
struct AccessibilityTreeBudget {
    qint64 maximumDepth = 35;
    qint64 maximumNodes = 5000;
    qint64 maximumTextLengthPerNode = 500;
    qint64 maximumChildrenPerNode = 500;
    qint64 maximumDurationMilliseconds = 240;

    static AccessibilityTreeBudget productionDefault() { return {}; }
    friend bool operator==(const AccessibilityTreeBudget&, const AccessibilityTreeBudget&) = default;
};
