/*
 * Creates page titles and restyles widgets for body or label text, starting from each widget's own
 * font so that only size and weight change.
 */
#include "widgets/PageHeader.h"

#include <QLabel>

QLabel* makePageHeader(QWidget* parent)
{
    auto* header = new QLabel(parent);
    // Markup in a title is shown literally.
    header->setTextFormat(Qt::PlainText);
    header->setObjectName(QStringLiteral("pageHeader"));
    QFont font = header->font();
    font.setPointSize(26);
    font.setWeight(QFont::DemiBold);
    header->setFont(font);
    return header;
}

void applyPageBodyFont(QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSize(14);
    font.setWeight(QFont::Normal);
    widget->setFont(font);
}

void applyPageLabelFont(QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSize(14);
    font.setWeight(QFont::Medium);
    widget->setFont(font);
}
