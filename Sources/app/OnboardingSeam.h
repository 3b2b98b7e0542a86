#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

// What the shell needs of the first-run guide: whether it is shown, closing it, starting
// it again, and its page. The guide itself comes with its own part of the program; until
// then `PlaceholderOnboarding` stands in.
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

// A guide with a placeholder page, never due at launch.
class PlaceholderOnboarding final : public OnboardingSeam {
    Q_OBJECT
public:
    // `busy` answers whether a voice input is recording, starting or transcribing.
    explicit PlaceholderOnboarding(std::function<bool()> busy = {}, QObject* parent = nullptr);

    bool isPresented() const override { return m_presented; }
    void dismiss(const QString& reason = QStringLiteral("userClose")) override;
    bool restart() override;
    QWidget* createView() override;

    void setBusy(std::function<bool()> busy) { m_busy = std::move(busy); }
    QString lastDismissReason() const { return m_lastDismissReason; }

private:
    void setPresented(bool presented);

    std::function<bool()> m_busy;
    bool m_presented = false;
    QString m_lastDismissReason;
};
