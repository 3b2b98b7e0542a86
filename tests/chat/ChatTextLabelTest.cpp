/*
 * Checks that ChatTextLabel gives the same layout answers as a plain QLabel with the same
 * settings. Each comparison builds or updates both labels in step, through one shared configure(),
 * and takes the QLabel's answer as the expected value, so no pixel numbers depend on the fonts
 * installed. The first test crosses texts, fonts, margins and widths on fresh labels; the second
 * changes one label step by step.
 */
#include "chat/messages/ChatTextLabel.h"

#include <gtest/gtest.h>

#include <QFontDatabase>

namespace {

// The label QLabel itself would make: the answers ChatTextLabel must give.
void configure(QLabel& label, const QFont& font, const QMargins& margins)
{
    // Both labels must pass through here: wrapping makes the height depend on the width, and font
    // and margins change every size compared.
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(true);
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.setFont(font);
    label.setContentsMargins(margins);
}

QFont proportional()
{
    QFont font;
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    return font;
}

// The system's fixed font, whichever it is; the pixel size is set so that its default size does
// not matter.
QFont monospaced()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    return font;
}

} // namespace

TEST(ChatTextLabel, AnswersTheLayoutAsQLabelWouldForEveryWidth)
{
    // Chosen for where lines may break: every kind of line end, Chinese without spaces, a word too
    // long for narrow widths, emoji of several code units, tabs and outer spaces, and a lone line
    // break.
    const QString texts[] = {
        QStringLiteral("short"),
        QStringLiteral("Here is a paragraph explaining the next step in plain words, with enough detail to wrap."),
        QStringLiteral("line one\nline two\n\nline four\n"),
        QStringLiteral("windows\r\nline ends\rand a\u2029paragraph separator"),
        QStringLiteral("可以这样回复：好的，明天见。这是一段比较长的中文句子，用来看换行。"),
        QStringLiteral("averyveryverylongwordwithoutanyspacesthatkeepsgoing and more"),
        QStringLiteral("emoji 👍🏽 and more 😀😀😀 end"),
        QStringLiteral("  leading spaces\n\ttab and trailing   "),
        QStringLiteral("\n"),
    };
    // 0 and 1 leave no room for a character, or less than the margins of 10 + 10 take; at 5000 the
    // sample texts break only at their own line ends.
    const int widths[] = {0, 1, 40, 99, 185, 306, 612, 5000};
    for (const QFont& font : {proportional(), monospaced()}) {
        for (const QMargins& margins : {QMargins(), QMargins(10, 9, 10, 9)}) {
            for (const QString& text : texts) {
                SCOPED_TRACE(text.toStdString() + " margins " + std::to_string(margins.left()) + " "
                             + font.family().toStdString());
                QLabel expected;
                configure(expected, font, margins);
                expected.setText(text);
                ChatTextLabel label;
                configure(label, font, margins);
                label.setText(text);
                EXPECT_TRUE(label.hasHeightForWidth());
                EXPECT_EQ(label.minimumSizeHint(), expected.minimumSizeHint());
                for (const int width : widths)
                    EXPECT_EQ(label.heightForWidth(width), expected.heightForWidth(width)) << "width " << width;
            }
        }
    }
}

TEST(ChatTextLabel, FollowsItsTextFontAndMinimumWidth)
{
    ChatTextLabel label;
    configure(label, proportional(), {});
    label.setText(QStringLiteral("one"));
    // Asked before the text changes, so an answer held over from "one" would fail the comparison
    // below.
    const int oneLine = label.heightForWidth(200);
    label.setText(QStringLiteral("one\ntwo\nthree"));
    EXPECT_GT(label.heightForWidth(200), oneLine);

    // Twice the pixel size on the same label: its height must follow the new font, not the one it
    // was measured with first.
    QFont larger = proportional();
    larger.setPixelSize(28);
    label.setFont(larger);
    QLabel expected;
    configure(expected, larger, {});
    expected.setText(label.text());
    EXPECT_EQ(label.heightForWidth(200), expected.heightForWidth(200));

    // A minimum width wider than the width asked is the width the text gets.
    label.setText(QStringLiteral("several short words that wrap when narrow"));
    expected.setText(label.text());
    // With a minimum of 300, asking for 20 must give the height of the text laid out at 300.
    label.setMinimumWidth(300);
    expected.setMinimumWidth(300);
    EXPECT_EQ(label.heightForWidth(20), expected.heightForWidth(20));
    EXPECT_EQ(label.minimumSizeHint(), expected.minimumSizeHint());

    // Empty, or no longer selectable: QLabel's own answers.
    label.setText(QString());
    expected.setText(QString());
    EXPECT_EQ(label.heightForWidth(200), expected.heightForWidth(200));
    label.setText(QStringLiteral("plain"));
    label.setTextInteractionFlags(Qt::NoTextInteraction);
    expected.setText(label.text());
    expected.setTextInteractionFlags(Qt::NoTextInteraction);
    // Without mouse selection the label must still agree, here on its preferred size.
    EXPECT_EQ(label.sizeHint(), expected.sizeHint());
}
