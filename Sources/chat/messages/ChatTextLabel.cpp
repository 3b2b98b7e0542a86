/*
 * Answers a label's size questions from text layouts kept between calls. Each size method first
 * asks measure(); null means the label's settings fall outside the handled case, and QLabel's
 * answer is passed on. Otherwise the Measure breaks its paragraphs into lines at the width in
 * question and remembers the result, and withMargins() adds the contents margins and applies the
 * minimum size.
 */
#include "chat/messages/ChatTextLabel.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <array>
#include <cmath>
#include <vector>

// The text cut into paragraphs as a text document cuts plain text, each shaped once.
class ChatTextLabel::Measure {
public:
    Measure(const QString& text, const QFont& font) : m_text(text), m_font(font)
    {
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        qsizetype start = 0;
        // Runs one step past the last character so that whatever follows the final break gets a
        // layout too, even if empty: "a\n" gives "a" and "", two lines high.
        for (qsizetype index = 0; index <= text.size(); ++index) {
            if (index < text.size() && !isParagraphBreak(text.at(index)))
                continue;
            auto layout = std::make_unique<QTextLayout>(text.mid(start, index - start), font);
            layout->setTextOption(option);
            // Keeps the layout data after endLayout(), which otherwise drops most of it; lines()
            // runs the same layouts again for each new width.
            layout->setCacheEnabled(true);
            m_paragraphs.push_back(std::move(layout));
            // A carriage return and line feed end one paragraph.
            if (index + 1 < text.size() && text.at(index) == u'\r' && text.at(index + 1) == u'\n')
                ++index;
            start = index + 1;
        }
    }

    bool describes(const QString& text, const QFont& font) const { return text == m_text && font == m_font; }

    // The height of the text broken into lines of `width`.
    int height(int width)
    {
        for (const Entry& entry : m_heights) {
            if (entry.width == width)
                return entry.height;
        }
        qreal total = 0;
        lines(width, [&](const QTextLine& line) { total += line.height(); });
        const int height = int(std::ceil(total));
        // The four entries are filled in turn, so a fifth width overwrites the oldest.
        m_heights[m_next] = {width, height};
        m_next = (m_next + 1) % m_heights.size();
        return height;
    }

    // The widest word: the text broken at every chance.
    int narrowest()
    {
        // -1 means not computed yet. Text and font of a Measure never change, so one computation
        // lasts for its lifetime.
        if (m_narrowest < 0) {
            qreal widest = 0;
            lines(0, [&](const QTextLine& line) { widest = std::max(widest, line.naturalTextWidth()); });
            m_narrowest = int(std::ceil(widest));
        }
        return m_narrowest;
    }

    // The widest paragraph left unbroken.
    int widest()
    {
        if (m_widest < 0) {
            qreal widest = 0;
            lines(QWIDGETSIZE_MAX, [&](const QTextLine& line) { widest = std::max(widest, line.naturalTextWidth()); });
            m_widest = int(std::ceil(widest));
        }
        return m_widest;
    }

private:
    struct Entry {
        int width = -1;
        int height = 0;
    };

    static bool isParagraphBreak(QChar c)
    {
        return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
    }

    // Breaks every paragraph at the width and hands over each line. The visit comes after
    // setLineWidth(), because a line has no height or natural width to read before it.
    template <typename Visit>
    void lines(int width, Visit visit)
    {
        for (const std::unique_ptr<QTextLayout>& layout : m_paragraphs) {
            layout->beginLayout();
            for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
                line.setLineWidth(width);
                visit(line);
            }
            layout->endLayout();
        }
    }

    QString m_text;
    QFont m_font;
    std::vector<std::unique_ptr<QTextLayout>> m_paragraphs;
    std::array<Entry, 4> m_heights;
    size_t m_next = 0;
    int m_narrowest = -1;
    int m_widest = -1;
};

ChatTextLabel::ChatTextLabel(QWidget* parent) : QLabel(parent) {}

// Defined here, where Measure is complete, as the unique_ptr in the header cannot delete a type
// that is only declared.
ChatTextLabel::~ChatTextLabel() = default;

ChatTextLabel::Measure* ChatTextLabel::measure() const
{
    // Only the kind of label whose sizes are known to match QLabel's: one that QLabel lays
    // out as a text document because its text can be selected.
    const bool selectable = textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A negative indent, QLabel's default, amounts to none only without a frame, hence both tests.
    if (text().isEmpty() || !selectable || !wordWrap() || textFormat() != Qt::PlainText || margin() != 0
        || indent() > 0 || frameWidth() != 0) {
        m_measure.reset();
        return nullptr;
    }
    // Text and font are compared at each call, so no setter has to announce a change.
    if (!m_measure || !m_measure->describes(text(), font()))
        m_measure = std::make_unique<Measure>(text(), font());
    return m_measure.get();
}

QSize ChatTextLabel::withMargins(int textWidth, int textHeight) const
{
    const QMargins margins = contentsMargins();
    return QSize(textWidth + margins.left() + margins.right(), textHeight + margins.top() + margins.bottom())
        .expandedTo(minimumSize());
}

int ChatTextLabel::heightForWidth(int width) const
{
    Measure* text = measure();
    if (!text)
        return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    // Clamped to 0 because a negative width could match the -1 of an unused height entry and
    // return height 0. Width 100 with margins of 8 on both sides gives 84.
    const int inner = std::max(std::max(width, minimumWidth()) - margins.left() - margins.right(), 0);
    return withMargins(0, text->height(inner)).height();
}

QSize ChatTextLabel::minimumSizeHint() const
{
    Measure* text = measure();
    if (!text)
        return QLabel::minimumSizeHint();
    // Two separate extremes, not one box: the width of the widest word and the height of the text
    // with no wrapping.
    return QSize(withMargins(text->narrowest(), 0).width(), withMargins(0, text->height(QWIDGETSIZE_MAX)).height());
}

QSize ChatTextLabel::sizeHint() const
{
    Measure* text = measure();
    if (!text)
        return QLabel::sizeHint();
    // The unbroken text, up to about 80 characters wide.
    const int limit = QFontMetrics(font()).horizontalAdvance(u'W') * 80;
    // The widest word overrides the limit: with widest 2000, limit 960 and narrowest 1000 the
    // width is 1000.
    const int width = std::max(std::min(text->widest(), limit), text->narrowest());
    return withMargins(width, text->height(width));
}
