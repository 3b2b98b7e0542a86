#pragma once

#include <QList>
#include <QString>

#include <optional>

// The pieces the capture page's detail sections are drawn from, already in the
// interface language: labelled values, lines of several such pairs, titled text boxes.

struct DetailPair {
    QString label;
    QString value;

    bool operator==(const DetailPair&) const = default;
};

using DetailLine = QList<DetailPair>;

struct DetailBlock {
    QString title;
    QString text;

    bool operator==(const DetailBlock&) const = default;
};

// A collapsible section: its header with a symbol name, its rows and boxes in order.
struct DetailSection {
    QString header;
    QString symbol;
    QList<DetailPair> rows;
    QList<DetailBlock> blocks;
    // How many rows come before the boxes; all of them when negative.
    qsizetype rowsBeforeBlocks = -1;
};

// The whole percentage of a fraction, floor(x * 100 + 1e-9) so that 0.29 reads 29 %;
// "—" for a value that is not finite or lies beyond the integer range.
QString percentText(double fraction);

// "是" or "否" in the interface language.
QString yesNoText(bool value);

// A date and time in the interface language's short forms.
QString shortDateTime(const class QDateTime& moment);
