/*
 * Prepares text for comparison by reducing it to a folded form or splitting it into visible
 * characters.
 */
#include "assistant/reply/ReplyTextFolding.h"

#include <QLocale>
#include <QTextBoundaryFinder>

namespace ReplyTextFolding {

QString folded(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString kept;
    kept.reserve(decomposed.size());
    for (const char32_t scalar : decomposed.toUcs4()) {
        // Decomposition has already split é into e and a combining accent, so skipping marks turns
        // “Ｃａｆé” into “Cafe”, lower-cased below.
        if (QChar::category(scalar) == QChar::Mark_NonSpacing || QChar::category(scalar) == QChar::Mark_Enclosing
            || QChar::category(scalar) == QChar::Mark_SpacingCombining)
            continue;
        kept.append(QString::fromUcs4(&scalar, 1));
    }
    return QLocale::system().toLower(kept);
}

QStringList graphemes(const QString& text)
{
    QStringList parts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        // Guards against adding an empty part; empty text yields an empty list.
        if (end > start)
            parts.append(text.mid(start, end - start));
        start = end;
    }
    return parts;
}

} // namespace ReplyTextFolding
