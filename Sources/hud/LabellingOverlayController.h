#pragma once

#include "model/assistant/AssistantImageRoutingSample.h"
#include "model/assistant/IntentTrainingSample.h"
#include "platform/input/EscapeMonitor.h"
#include "platform/input/PointerScreens.h"

#include <QObject>
#include <QWidget>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class AppLogger;
class LabellingOverlayPanel;

// One small floating panel that asks the user to label a training sample: the prediction
// with its confidence, the utterance, two answers (the predicted one green, the other
// red) and a close button; Escape closes it too. Answers are the classifiers' strings.
class LabellingOverlayController : public QObject {
    Q_OBJECT
public:
    struct Answer {
        QString rawValue;
        QString title;
    };
    struct Content {
        std::optional<QUuid> sampleID;
        // The value filled into "预测：{0}" (already translated where it needs to be).
        QString predictionText;
        QString predictedAnswer;
        double confidence = 0;
        QString rawText;
    };

    // `onEscape` of the monitor is taken over; it is active only while a panel shows.
    LabellingOverlayController(std::shared_ptr<PointerScreens> screens, std::shared_ptr<EscapeMonitor> escapeMonitor,
                               AppLogger& logger, QObject* parent = nullptr);
    ~LabellingOverlayController() override;

    // Closes the panel without calling back.
    void hide();
    bool isVisible() const { return m_isVisible; }
    QWidget* panel() const;

    // Used by the panel's buttons and the key handling.
    void choose(const QString& answer);
    void dismiss();

protected:
    void present(Content content, std::function<void(const QString&)> onChoose, std::function<void()> onDismiss);
    const Content& content() const { return m_content; }

    virtual QString logPrefix() const = 0;
    virtual QString answerLogLabelPrefix() const = 0;
    virtual QList<Answer> answers() const = 0;
    virtual QString showLine() const = 0;
    virtual QString chooseLine(const QString& answer) const = 0;
    virtual QString dismissLine() const = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placePanel();

    std::shared_ptr<PointerScreens> m_screens;
    std::shared_ptr<EscapeMonitor> m_escapeMonitor;
    AppLogger& m_logger;
    Content m_content;
    QPointer<LabellingOverlayPanel> m_panel;
    std::function<void(const QString&)> m_onChoose;
    std::function<void()> m_onDismiss;
    bool m_isVisible = false;
    bool m_filterInstalled = false;
};

// "Was this meant for dictation or the AI assistant?" for an intent sample.
class IntentTrainingOverlayController final : public LabellingOverlayController {
    Q_OBJECT
public:
    using LabellingOverlayController::LabellingOverlayController;

    // Answers are the primary input modes' strings, "dictation" or "ai_assistant".
    void show(const IntentTrainingSample& sample, std::function<void(const QString&)> onChoose,
              std::function<void()> onDismiss);

protected:
    QString logPrefix() const override { return QStringLiteral("intentTrainingOverlay"); }
    QString answerLogLabelPrefix() const override { return QStringLiteral("intentTraining"); }
    QList<Answer> answers() const override;
    QString showLine() const override;
    QString chooseLine(const QString& answer) const override;
    QString dismissLine() const override;

private:
    QString m_predicted;
};

// "Did this request need the screenshot?" for an image-routing sample.
class AssistantImageRoutingOverlayController final : public LabellingOverlayController {
    Q_OBJECT
public:
    using LabellingOverlayController::LabellingOverlayController;

    // Shows the disposition the request used as the prediction.
    void show(const AssistantImageRoutingSample& sample, std::function<void(AssistantImageDisposition)> onChoose,
              std::function<void()> onDismiss);

protected:
    QString logPrefix() const override { return QStringLiteral("assistantImageRoutingOverlay"); }
    QString answerLogLabelPrefix() const override { return QStringLiteral("assistantImageRouting"); }
    QList<Answer> answers() const override;
    QString showLine() const override;
    QString chooseLine(const QString& answer) const override;
    QString dismissLine() const override;
};
