#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>

#include <QLabel>

// A button for panels that never take the focus: it draws a face given by its owner with
// press feedback, answers the first click without activating the program, and logs the
// click under its log label before running the action. Hovered, it shows a pointing hand,
// a light background and, when it has a help text, a caption above itself. Disabled, it is
// inert and shows no hover.
class PanelActionControl final : public QAbstractButton {
    Q_OBJECT
public:
    using Face = std::function<void(QPainter&, const QRectF&, bool pressed, bool enabled)>;

    // `accessibilityLabel` and `helpText` are Chinese source texts, translated here (again
    // when the interface language changes).
    PanelActionControl(QString logLabel, const QString& accessibilityLabel, const QString& helpText,
                       std::function<void()> action, std::function<void(bool)> onHover, Face face,
                       QWidget* parent = nullptr);
    ~PanelActionControl() override;

    QString logLabel() const { return m_logLabel; }
    // A new help text (a Chinese source text, or one composed from a catalogue template),
    // translated now and on every language change.
    void setHelpText(const QString& helpText);
    bool isHovered() const { return m_hovered; }
    // The caption shown above the control while hovered; none without a help text.
    QLabel* hoverCaption() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void setHovered(bool hovering);
    void retranslate();
    void placeCaption();

    QString m_logLabel;
    QString m_accessibilityLabel;
    QString m_helpText;
    std::function<void()> m_action;
    std::function<void(bool)> m_onHover;
    Face m_face;
    bool m_hovered = false;
    QPointer<QLabel> m_caption;
};
