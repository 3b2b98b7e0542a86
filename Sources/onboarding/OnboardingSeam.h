#pragma once

#include <QObject>
#include <QString>

class QWidget;

// What the shell needs of the first-run guide: whether it is shown, closing it, starting
// it again, and its page.
class OnboardingSeam : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isPresented() const = 0;
    // Only while presented: records the guide as dismissed and hides it.
    virtual void dismiss(const QString& reason = QStringLiteral("userClose")) = 0;
    // False, changing nothing, while a voice input or a guide request runs.
    virtual bool restart() = 0;
    // The guide's page, owned by the caller.
    virtual QWidget* createView() = 0;

signals:
    void presentedChanged(bool presented);
};
