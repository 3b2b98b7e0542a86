#include "diagnostics/MainThreadSampleClassifier.h"

#include <QRegularExpression>

namespace {

// Splits at every kind of line break; a carriage return and line feed give an empty line between them.
QStringList splitLines(const QString& text)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    return text.split(lineBreak);
}

QStringList pieces(const QString& line)
{
    QString trimmed = line;
    while (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
        trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t')))
        trimmed.chop(1);
    return trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool isDecimal(const QString& text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    return decimal.match(text).hasMatch();
}

// The main thread's block: its header line and the lines up to the next header.
std::optional<QStringList> mainThreadBlock(const QString& sample)
{
    const QStringList lines = splitLines(sample);
    QString header;
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList p = pieces(lines.at(i));
        if (header.isEmpty()) {
            if (p.size() >= 2 && p.at(0) == QLatin1String("PID") && isDecimal(p.at(1)))
                header = QStringLiteral("TID ") + p.at(1) + QLatin1Char(':');
            continue;
        }
        if (p.size() == 2 && p.join(QLatin1Char(' ')) == header) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return std::nullopt;
    QStringList block {lines.at(start)};
    for (qsizetype i = start + 1; i < lines.size() && !MainThreadSampleClassifier::isThreadHeader(lines.at(i)); ++i)
        block.append(lines.at(i));
    return block;
}

// "#0  0x00007f134531a26f __poll" gives "__poll".
QString functionOfFrame(const QString& line)
{
    const QStringList p = pieces(line);
    return p.size() >= 3 ? p.mid(2).join(QLatin1Char(' ')) : QString();
}

} // namespace

bool MainThreadSampleClassifier::mentionsMainThread(const QString& sample)
{
    return mainThreadBlock(sample).has_value();
}

bool MainThreadSampleClassifier::isIdleRunLoop(const QString& sample)
{
    const auto block = mainThreadBlock(sample);
    if (!block)
        return false;
    QString innermost;
    for (const QString& line : *block) {
        if (line.trimmed().startsWith(QLatin1Char('#'))) {
            innermost = functionOfFrame(line);
            break;
        }
    }
    const QString joined = block->join(QLatin1Char('\n'));
    const bool waiting = innermost.contains(QLatin1String("poll"))
        && (joined.contains(QLatin1String("QEventDispatcherGlib::processEvents"))
            || joined.contains(QLatin1String("QEventDispatcherUNIX::processEvents")));
    // An event loop nested in painting or layout still leaves the interface stuck.
    const bool busy = joined.contains(QLatin1String("QWidgetRepaintManager::"))
        || joined.contains(QLatin1String("QLayout::activate"));
    return waiting && !busy;
}

bool MainThreadSampleClassifier::isThreadHeader(const QString& line)
{
    const QStringList p = pieces(line);
    if (p.size() < 2)
        return false;
    if (p.at(0) == QLatin1String("TID"))
        return p.at(1).endsWith(QLatin1Char(':')) && isDecimal(p.at(1).chopped(1));
    return p.at(0) == QLatin1String("PID") && isDecimal(p.at(1));
}
