#include "configuration/PlainText.h"
#include "support/OutsideTextAudit.h"

#include <QTextDocument>

#include <gtest/gtest.h>

// A tooltip made of outside text shows that text, markup and all, as written.

TEST(PlainTextToolTip, ShowsEveryTextAsWritten)
{
    const QStringList texts {
        QStringLiteral("<img src=\"file:///tmp/x.png\">"),
        QStringLiteral("<a href=\"https://example.invalid/\">链接</a> 后面"),
        QStringLiteral("<b>粗体</b>\n  第二行  缩进"),
        QStringLiteral("a < b && c > d"),
        QStringLiteral("&lt;不是标签&gt;"),
        QStringLiteral("关闭"),
        QString(),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString tip = PlainText::toolTip(text);
        EXPECT_FALSE(outsidetext::rendersMarkup(tip, Qt::AutoText));
        // What the tooltip shows: the text itself, whichever way Qt reads it.
        if (Qt::mightBeRichText(tip)) {
            QTextDocument document;
            document.setHtml(tip);
            EXPECT_EQ(document.toPlainText(), text);
        } else {
            EXPECT_EQ(tip, text);
        }
    }
}
