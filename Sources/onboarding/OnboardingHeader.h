#pragma once

#include <QList>
#include <QWidget>

class QLabel;
struct OnboardingProgress;

// The guide's header: the brand, the four steps (completed ones checked, the current one
// in black), the step counter and a progress bar that grows by a quarter per step.
class OnboardingHeader final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingHeader(QWidget* parent = nullptr);

    void refresh(const OnboardingProgress& progress);
    QLabel* counter() const { return m_counter; }
    // The bar's filled share, 0.25 to 1.
    double filledFraction() const { return m_fraction; }
    // The step labels in guide order.
    const QList<QLabel*>& stepLabels() const { return m_steps; }

private:
    QList<QLabel*> m_checks;
    QList<QLabel*> m_steps;
    QLabel* m_counter;
    QWidget* m_bar;
    double m_fraction = 0.25;
};
