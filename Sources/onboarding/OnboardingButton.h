#pragma once

#include "configuration/FeedbackButton.h"

// The guide's capsule button: filled black with white text ("primary") or white with black
// text and a thin grey border, in a regular and a compact size, with the shared press and
// hover feedback. Disabled it is drawn at 35 % opacity; enabled it dims to 82 % under the
// pointer.
class OnboardingButton final : public FeedbackButton {
    Q_OBJECT
public:
    OnboardingButton(const QString& text, bool primary, bool compact, QWidget* parent = nullptr);

    bool isPrimary() const { return m_primary; }
    bool isCompact() const { return m_compact; }
    // The opacity the button is drawn with now.
    double drawnOpacity() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_primary;
    bool m_compact;
};
