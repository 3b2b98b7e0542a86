#pragma once

#include <QAbstractButton>
#include <QTimer>
#include <QVariantAnimation>

class QGraphicsDropShadowEffect;

// The welcome card's sign-in button: a blue-teal capsule with the provider mark on a
// white disc (a white spinner while busy), a soft blue shadow that grows on hover, and
// the shared press feedback.
class AccountLoginButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit AccountLoginButton(QWidget* parent = nullptr);

    void setShowsSpinner(bool spinner);
    bool showsSpinner() const { return m_spinner; }

    // The scale the pressed look draws with: 0.97, or 1 when the desktop reduces motion.
    double pressedScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShadow();

    bool m_spinner = false;
    bool m_lingering = false;
    double m_hoverAmount = 0; // animated 0..1 over 0.12 s
    int m_angle = 0;
    QTimer m_spin;
    QTimer m_linger;
    QVariantAnimation m_hoverAnimation;
    QGraphicsDropShadowEffect* m_shadow;
};
