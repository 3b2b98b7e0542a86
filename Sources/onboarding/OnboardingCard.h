#pragma once

#include <QColor>
#include <QWidget>

// A rounded rectangle filled with one colour, optionally outlined and with the guide's soft
// drop shadow (black at 6 %, blur 18, 10 down); its children are laid out inside it.
class OnboardingCard final : public QWidget {
    Q_OBJECT
public:
    OnboardingCard(const QColor& fill, double radius, QWidget* parent = nullptr);

    void setOutline(const QColor& colour, double width);
    void setFill(const QColor& fill);
    void addShadow();
    QColor fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    double m_radius;
    QColor m_outline;
    double m_outlineWidth = 0;
};
