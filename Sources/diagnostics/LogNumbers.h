#pragma once

#include <QString>

// Numbers as the log lines write them.
namespace LogNumbers {

// The shortest fixed-point text that reads back to the same value, always with a
// fraction: 3 → "3.0", 0.25 → "0.25".
QString shortestDecimal(double value);

}
