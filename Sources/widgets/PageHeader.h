#pragma once

class QLabel;
class QWidget;

// A page title: 26 points, semibold. The caller sets its (translated) text.
QLabel* makePageHeader(QWidget* parent);
// The body font of the pages (14 points) and their label font (14 points, medium).
void applyPageBodyFont(QWidget* widget);
void applyPageLabelFont(QWidget* widget);
