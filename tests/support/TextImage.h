/*
 * Registers the font file once, then paints each line onto a fresh white image.
 */
#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

// Black text on white, drawn with the CJK font of the Debian package fonts-wqy-microhei,
// for tests of real text recognition.
struct TextImageLine {
    QString text;
    // Left end of the text's baseline, in pixels: glyphs rise above this y, so a y near 0 cuts
    // them off.
    QPoint baseline;
    int pixelSize = 28;
};

inline QString cjkTestFontFamily()
{
    // The static runs the lookup once per process. It yields an empty name when the file cannot be
    // loaded.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        return families.value(0);
    }();
    return family;
}

inline QImage renderTextImage(QSize size, const QList<TextImageLine>& lines)
{
    const QString family = cjkTestFontFamily();
    // EXPECT records a failure but goes on, so an image still comes back.
    EXPECT_FALSE(family.isEmpty()) << "fonts-wqy-microhei is not installed (scripts/install-deps)";
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    for (const TextImageLine& line : lines) {
        QFont font(family);
        font.setPixelSize(line.pixelSize);
        painter.setFont(font);
        painter.drawText(line.baseline, line.text);
    }
    painter.end();
    return image;
}
