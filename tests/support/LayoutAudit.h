#pragma once

#include <QStringList>

class QWidget;

// What a shown page gets wrong at its size, one line per fault naming the widget: a
// horizontal scroll bar, a widget pushed past the right edge of its parent, its window or
// its scroll area's view, and a text cut by its widget (labels, buttons, combo boxes with
// any of their items, placeholders, key cells) unless it ends in an ellipsis with the
// whole text as its tooltip and accessible name.
QStringList layoutFaults(const QWidget& root);

// The characters of the shown texts that no installed font can draw (they show as boxes),
// fallback fonts included, one line per widget.
QStringList missingGlyphs(const QWidget& root);
