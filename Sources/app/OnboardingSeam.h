#pragma once

#include "onboarding/OnboardingSeam.h"

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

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
