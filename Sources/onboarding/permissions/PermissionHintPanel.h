#pragma once

#include <QWidget>

// The small pointer beside the settings window's switch ("开关在此") or row: frameless,
// see-through, and clicks pass through it to the settings window.
class PermissionHintPanel final : public QWidget {
    Q_OBJECT
public:
    explicit PermissionHintPanel(QWidget* parent = nullptr);

    // Untranslated label; sizes the panel to it (at least 104 × 42).
    void setLabel(const QString& source);
    QString label() const { return m_source; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;

    QString m_source;
};
