#pragma once

#include <QWidget>

class QTimer;

// The small turning progress indicator of the practice pages; it turns only while shown.
class OnboardingSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingSpinner(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_angle = 0;
};
