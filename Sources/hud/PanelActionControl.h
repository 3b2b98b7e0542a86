#pragma once

#include <QAbstractButton>

#include <functional>

// A button for panels that never take the focus: it draws a face given by its owner with
// press feedback, answers the first click without activating the program, and logs the
// click under its log label before running the action. Disabled, it is inert.
class PanelActionControl final : public QAbstractButton {
    Q_OBJECT
public:
    using Face = std::function<void(QPainter&, const QRectF&, bool pressed, bool enabled)>;

    // `accessibilityLabel` and `helpText` are Chinese source texts, translated here.
    PanelActionControl(QString logLabel, const QString& accessibilityLabel, const QString& helpText,
                       std::function<void()> action, std::function<void(bool)> onHover, Face face,
                       QWidget* parent = nullptr);

    QString logLabel() const { return m_logLabel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_logLabel;
    std::function<void()> m_action;
    std::function<void(bool)> m_onHover;
    Face m_face;
};
