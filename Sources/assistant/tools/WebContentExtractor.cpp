/*
 * Turns the bytes of a response into a title and plain text, choosing the path by content type.
 * HTML is decoded by the header's charset or the page's own, then the title is taken from the full
 * markup, while the body first loses its script-like blocks and goes through htmlToText. Other
 * text types are only decoded. The text of either path ends in normalize, so htmlToText may leave
 * spare tabs and line breaks behind. The functions share nothing but constant tables and compiled
 * patterns.
 */
#include "assistant/tools/WebContentExtractor.h"

#include "assistant/tools/WebToolError.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace WebContentExtractor {

namespace {

// Keys are case-sensitive and stand without '&' and ';'. A name that is not listed stays in the
// text as it was written.
const QHash<QString, QString>& namedEntities()
{
    static const QHash<QString, QString> entities = {
        {"amp", "&"},        {"lt", "<"},          {"gt", ">"},         {"quot", "\""},      {"apos", "'"},
        {"nbsp", "\u00A0"},  {"copy", "\u00A9"},   {"reg", "\u00AE"},   {"trade", "\u2122"}, {"mdash", "\u2014"},
        {"ndash", "\u2013"}, {"hellip", "\u2026"}, {"middot", "\u00B7"}, {"laquo", "\u00AB"}, {"raquo", "\u00BB"},
        {"ldquo", "\u201C"}, {"rdquo", "\u201D"},  {"lsquo", "\u2018"}, {"rsquo", "\u2019"}, {"bull", "\u2022"},
        {"yen", "\u00A5"},   {"euro", "\u20AC"},   {"pound", "\u00A3"}, {"times", "\u00D7"}, {"deg", "\u00B0"},
    };
    return entities;
}

// Makes a single pass and never reads its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<".
QString decodeEntities(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    // The digit limits keep each number within 32 bits, so the conversion below cannot overflow;
    // the Unicode range is checked separately.
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});"));
    QString out;
    qsizetype last = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        // Starts as the entity's own text, which is what remains when the name is unknown or the
        // number invalid.
        QString replacement = m.captured(0);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = name.at(1).toLower() == QLatin1Char('x') ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            // Zero, surrogate halves and values past the last code point are not characters:
            // "&#9999999;" matches the pattern but stays as written.
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                const char32_t c = code;
                replacement = QString::fromUcs4(&c, 1);
            }
        } else if (const auto found = namedEntities().constFind(name); found != namedEntities().cend()) {
            replacement = *found;
        }
        out += replacement;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

const QSet<QString>& blockTags()
{
    static const QSet<QString> tags = {"p",     "div",     "li",      "ul",     "ol",     "tr",         "table",   "h1",
                                       "h2",    "h3",      "h4",      "h5",     "h6",     "section",    "article", "header",
                                       "footer", "nav",    "aside",   "main",   "blockquote", "pre",     "hr",      "dl",
                                       "dt",    "dd",      "form",    "figure", "figcaption", "address", "fieldset", "caption",
                                       "thead", "tbody",   "tfoot",   "details", "summary", "body",     "html"};
    return tags;
}

// Elements whose content is never text of the page.
const QSet<QString>& skippedElements()
{
    static const QSet<QString> tags = {"head", "title", "script", "style", "noscript", "svg", "template", "iframe", "object"};
    return tags;
}

// The decoder's name for a charset label; GBK and GB2312 pages are read as GB18030,
// which holds both.
QByteArray decoderName(QByteArray label)
{
    label = label.trimmed().toLower();
    // A header may quote the value, and charsetOf leaves the quotes on. The size test keeps a
    // single quote character from counting as both ends.
    if (label.size() >= 2 && (label.front() == '"' || label.front() == '\'') && label.back() == label.front())
        label = label.mid(1, label.size() - 2).trimmed();
    if (label == "gbk" || label == "x-gbk" || label == "gb2312" || label == "gb_2312-80" || label == "chinese")
        return "GB18030";
    return label;
}

// The charset a `<meta charset>` or `<meta http-equiv="Content-Type">` near the top names.
QByteArray metaCharset(const QByteArray& data)
{
    // Read as Latin-1: a page that names its charset in a meta element writes that element in ASCII.
    const QString head = QString::fromLatin1(data.left(4096));
    // "[^>]*?" keeps the search inside one tag. The http-equiv form matches too, since its content
    // value holds "charset=" after a space; the name ends at the first quote, semicolon or other
    // character outside the class.
    static const QRegularExpression meta(QStringLiteral("<meta\\b[^>]*?\\bcharset\\s*=\\s*[\"']?\\s*([A-Za-z0-9._:-]+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = meta.match(head);
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

} // namespace

QString decodeText(const QByteArray& data)
{
    // Stateless makes an incomplete sequence at the end count as an error instead of being held
    // for a further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing the result in a QString is what runs the decoding, so hasError must be asked after
    // this line.
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    // Latin-1 gives every byte a character, so this fallback cannot fail.
    return QString::fromLatin1(data);
}

QString decodeText(const QByteArray& data, const QByteArray& charset)
{
    const QByteArray name = decoderName(charset);
    if (name.isEmpty() || name == "utf-8" || name == "utf8")
        return decodeText(data);
    QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return decodeText(data);
    return decoder.decode(data);
}

QByteArray charsetOf(const QByteArray& contentTypeHeader)
{
    const QList<QByteArray> parameters = contentTypeHeader.split(';');
    // Starts at 1 because the first piece is the media type: "text/html; charset=GBK" gives "GBK".
    // The first charset parameter wins, and pieces without a name or '=' are passed over.
    for (qsizetype index = 1; index < parameters.size(); ++index) {
        const QByteArray parameter = parameters[index].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals > 0 && parameter.left(equals).trimmed().toLower() == "charset")
            return parameter.mid(equals + 1).trimmed();
    }
    return {};
}

// For example, "a \t b\r\n\r\n\r\nc" becomes "a b\n\nc".
QString normalize(const QString& input)
{
    QString text = input;
    // Pairs go first; otherwise each "\r\n" would turn into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Done before the collapsing below, whose pattern knows only spaces and tabs.
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    static const QRegularExpression spaces(QStringLiteral("[ \\t]+"));
    QStringList kept;
    bool previousEmpty = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line.replace(spaces, QStringLiteral(" "));
        line = line.trimmed();
        if (line.isEmpty()) {
            // Keeps the first empty line of a run. One at the very start or end is removed by the
            // final trim.
            if (previousEmpty)
                continue;
            previousEmpty = true;
        } else {
            previousEmpty = false;
        }
        kept.append(line);
    }
    return kept.join(QLatin1Char('\n')).trimmed();
}

std::optional<QString> extractTitle(const QString& html)
{
    static const QRegularExpression title(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                          QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const auto match = title.match(html);
    if (!match.hasMatch())
        return std::nullopt;
    // The title's content goes through the same converter as the body, which decodes its entities
    // and drops any tags inside.
    return htmlToText(match.captured(1));
}

QString removeNonContentHTML(const QString& html)
{
    // The lazy match stops at the nearest closing tag, so text between two scripts survives. A
    // block that is never closed does not match and is left for htmlToText to skip.
    static const QList<QRegularExpression> blocks = {
        QRegularExpression(QStringLiteral("<script[^>]*>[\\s\\S]*?</script>"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("<style[^>]*>[\\s\\S]*?</style>"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("<noscript[^>]*>[\\s\\S]*?</noscript>"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("<svg[^>]*>[\\s\\S]*?</svg>"), QRegularExpression::CaseInsensitiveOption),
    };
    QString text = html;
    for (const QRegularExpression& block : blocks)
        text.replace(block, QStringLiteral(" "));
    return text;
}

// Scans once from left to right. Characters gather in run until a tag ends them, then flushRun
// moves them to out; the tag itself may add a break, start a skipped element or change preDepth.
// Entities are decoded only as a run is flushed, so "&lt;b&gt;" comes out as the text "<b>" and is
// never taken for a tag.
QString htmlToText(const QString& html)
{
    QString out;
    QString run; // text since the last tag, white space not yet collapsed
    int preDepth = 0;
    QString skipping; // the element whose content is being skipped
    const auto flushRun = [&] {
        if (run.isEmpty())
            return;
        // Inside pre the white space is kept as it stands; only entities are decoded.
        if (preDepth > 0) {
            out += decodeEntities(run);
        } else {
            QString collapsed;
            bool space = false;
            for (const QChar c : run) {
                if (c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
                    c == QLatin1Char('\f')) {
                    space = true;
                    continue;
                }
                // A leading space is written only where out does not already end in a space or
                // line break, so "a <b> b" gives "a b" with one space.
                if (space && !collapsed.isEmpty())
                    collapsed += QLatin1Char(' ');
                else if (space && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')) && !out.endsWith(QLatin1Char(' ')))
                    collapsed += QLatin1Char(' ');
                space = false;
                collapsed += c;
            }
            // The trailing space stays because the next run may continue the line, as in "a <b>b".
            if (space && !collapsed.isEmpty())
                collapsed += QLatin1Char(' ');
            out += decodeEntities(collapsed);
        }
        run.clear();
    };
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = html.at(i);
        if (c != QLatin1Char('<')) {
            if (skipping.isEmpty())
                run += c;
            ++i;
            continue;
        }
        // Tested before tags, since a comment may hold '<' and '>'. One that is never closed
        // swallows the rest of the input.
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype close = html.indexOf(QStringLiteral("-->"), i + 4);
            i = close < 0 ? n : close + 3;
            continue;
        }
        // A tag: its name, then past its closing '>' (quoted values may hold '>').
        qsizetype j = i + 1;
        const bool closing = j < n && html.at(j) == QLatin1Char('/');
        if (closing)
            ++j;
        qsizetype nameStart = j;
        while (j < n && (html.at(j).isLetterOrNumber() || html.at(j) == QLatin1Char('-')))
            ++j;
        const QString name = html.mid(nameStart, j - nameStart).toLower();
        // "a < b" has no name after '<', so the character is text. "<!DOCTYPE" and "<?xml" have
        // none either but go on as tags, which produce no output.
        if (name.isEmpty() && !(j < n && (html.at(j) == QLatin1Char('!') || html.at(j) == QLatin1Char('?')))) {
            if (skipping.isEmpty())
                run += c; // a lone '<' is text
            ++i;
            continue;
        }
        // A null character means that no quotation is open.
        QChar quote;
        while (j < n) {
            const QChar d = html.at(j);
            if (!quote.isNull()) {
                if (d == quote)
                    quote = QChar();
            } else if (d == QLatin1Char('"') || d == QLatin1Char('\'')) {
                quote = d;
            } else if (d == QLatin1Char('>')) {
                break;
            }
            ++j;
        }
        // An unclosed tag ends the scan.
        i = j < n ? j + 1 : n;
        // Within a skipped element only its own closing tag counts; without one, the rest of the
        // input is dropped.
        if (!skipping.isEmpty()) {
            if (closing && name == skipping)
                skipping.clear();
            continue;
        }
        // Must run before the tag takes effect: text ahead of "<pre>" is still collapsed, and text
        // ahead of "</pre>" still keeps its spacing.
        flushRun();
        if (!closing && skippedElements().contains(name)) {
            skipping = name;
            continue;
        }
        if (name == QLatin1String("br")) {
            out += QLatin1Char('\n');
        } else if (name == QLatin1String("td") || name == QLatin1String("th")) {
            // Opening and closing cell tags both add a tab; normalize later reduces them to one
            // space, so a row of cells "a" and "b" reads "a b".
            out += QLatin1Char('\t');
        } else if (blockTags().contains(name)) {
            // The lower bound keeps a stray "</pre>" from making the depth negative.
            if (name == QLatin1String("pre"))
                preDepth = std::max(0, preDepth + (closing ? -1 : 1));
            if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
                out += QLatin1Char('\n');
            // Paragraphs and headings get a second break, so "<p>a</p><p>b</p>" normalizes to
            // "a\n\nb". The exclusions are the other block tags that begin with 'h'.
            if (!closing && (name == QLatin1String("p") || name.startsWith(QLatin1Char('h'))) && name != QLatin1String("hr") &&
                name != QLatin1String("header") && name != QLatin1String("html"))
                out += QLatin1Char('\n');
        }
    }
    flushRun();
    return out;
}

ExtractedContent extract(const QByteArray& data, const QString& contentType, const QUrl& finalURL,
                         const QByteArray& charset)
{
    // A charset the header names and Qt knows wins; a page says its own otherwise.
    const auto known = [](const QByteArray& label) {
        const QByteArray name = decoderName(label);
        return !name.isEmpty() && QStringDecoder(name.constData()).isValid();
    };
    // Comes before the xml test because "application/xhtml+xml" satisfies both. The comparison is
    // case-sensitive and relies on a lower-case type.
    if (contentType.contains(QLatin1String("html"))) {
        // When neither source names a charset, declared is empty and decodeText tries UTF-8, then
        // Latin-1.
        const QByteArray declared = known(charset) ? charset : metaCharset(data);
        const QString decoded = decodeText(data, declared);
        const QString title =
            extractTitle(decoded).value_or(finalURL.host().isEmpty() ? finalURL.toString() : finalURL.host());
        // Blocks are removed first because a '<' or a quote inside a script would mislead the tag
        // scan.
        const QString body = htmlToText(removeNonContentHTML(decoded));
        return {normalize(title), normalize(body)};
    }
    // These types carry no title, so the last segment of the URL's path serves; it is empty when
    // the path ends in '/'.
    if (contentType.startsWith(QLatin1String("text/")) || contentType.contains(QLatin1String("json")) ||
        contentType.contains(QLatin1String("xml")))
        return {finalURL.fileName(), normalize(decodeText(data, charset))};
    throw WebToolError::unsupportedContentType(contentType);
}

} // namespace WebContentExtractor
