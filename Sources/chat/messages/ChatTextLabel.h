#pragma once

#include <QLabel>

#include <memory>

// A selectable, word-wrapped plain-text label for message texts. It answers the layout's
// size questions from one shaping of its text, line-breaking again for each width asked.
// QLabel's own answers lay the whole text out anew (twice) for every width, which made the
// first layout of a panel of 40 notes cost hundreds of milliseconds. The answers are the
// same as QLabel's; painting, selection and accessibility stay QLabel's.
class ChatTextLabel final : public QLabel {
public:
    explicit ChatTextLabel(QWidget* parent = nullptr);
    ~ChatTextLabel() override;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    class Measure;
    // None where QLabel's own answer is kept: no text, or not a wrapped plain-text label.
    Measure* measure() const;
    QSize withMargins(int textWidth, int textHeight) const;

    mutable std::unique_ptr<Measure> m_measure;
};
