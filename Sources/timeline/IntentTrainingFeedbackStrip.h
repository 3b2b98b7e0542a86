#pragma once

#include "model/assistant/IntentTrainingSample.h"

#include <QFrame>

#include <functional>
#include <optional>

class QPushButton;

// Asks for the real primary mode of the last classified input: its prediction, confidence
// and text, two mode buttons and a close button that puts the question aside.
class IntentTrainingFeedbackStrip : public QFrame {
    Q_OBJECT
public:
    // The raw values of the two primary modes.
    static inline const QString dictation = QStringLiteral("dictation");
    static inline const QString aiAssistant = QStringLiteral("aiAssistant");

    IntentTrainingFeedbackStrip(const IntentTrainingSample& sample, std::function<void(const QString& mode)> onChoose,
                                std::function<void()> onDismiss, QWidget* parent = nullptr);

    QString predictionText() const;
    QString confidenceText() const;
    QString inputText() const;
    QPushButton* button(const QString& mode) const;
    QPushButton* closeButton() const { return m_close; }
    // The mode button drawn highlighted.
    std::optional<QString> hoveredMode() const { return m_hoveredMode; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();

    IntentTrainingSample m_sample;
    QPushButton* m_dictation;
    QPushButton* m_assistant;
    QPushButton* m_close;
    std::optional<QString> m_hoveredMode;
};
