#pragma once

#include <QList>
#include <QWidget>

class QLabel;

// The permissions page's right column: what the three permissions are used for.
class OnboardingPermissionPreview final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingPermissionPreview(QWidget* parent = nullptr);

    void retranslate();
    QLabel* heading() const { return m_heading; }

private:
    QLabel* m_heading;
    // Title and detail of each line, in order.
    QList<QLabel*> m_lines;
};
