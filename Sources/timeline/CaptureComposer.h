#pragma once

#include "configuration/FeedbackButton.h"

#include <QFrame>

#include <functional>

class AssistantStore;
class IntentTrainingFeedbackStrip;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The input card under the timeline: the attached screenshot, the draft editor, the
// intent question and the voice, save and clear buttons with a status line. It owns no
// state; the page says what the buttons mean and what the status is.
class CaptureComposer : public QFrame {
    Q_OBJECT
public:
    struct Inputs {
        QString statusText;
        bool isRecording = false;
        bool isTranscribing = false;
        // A source text, translated when shown.
        QString saveTitle;
    };
    struct Actions {
        std::function<void()> onToggleVoice;
        std::function<void()> onSave;
        std::function<void()> onClear;
        std::function<void(const QImage& image, const QString& title)> onPreviewScreenshot;
    };

    CaptureComposer(AssistantStore& store, Actions actions, std::function<QString()> voiceKeyName, QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    void focusEditor();

    QPlainTextEdit* editor() const { return m_editor; }
    QLabel* placeholder() const { return m_placeholder; }
    QPushButton* voiceButton() const { return m_voice; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* clearButton() const { return m_clear; }
    QLabel* statusLabel() const { return m_status; }
    QWidget* screenshotRow() const { return m_screenshotRow; }
    QPushButton* screenshotButton() const { return m_screenshotButton; }
    QLabel* screenshotName() const { return m_screenshotName; }
    IntentTrainingFeedbackStrip* strip() const { return m_strip; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int statusSpacing = 10;

    void refresh();
    void placeStatus();
    void refreshScreenshot();
    void refreshStrip();
    void syncDraft();

    AssistantStore& m_store;
    Actions m_actions;
    std::function<QString()> m_voiceKeyName;
    Inputs m_inputs;
    QWidget* m_screenshotRow;
    QPushButton* m_screenshotButton;
    QLabel* m_screenshotName;
    QPlainTextEdit* m_editor;
    QLabel* m_placeholder;
    QWidget* m_stripSlot;
    IntentTrainingFeedbackStrip* m_strip = nullptr;
    FeedbackButton* m_voice;
    QPushButton* m_save;
    QPushButton* m_clear;
    QLabel* m_status;
    // The buttons' row, and the status beside them or in a row below.
    QGridLayout* m_controls;
    bool m_statusBeside = true;
};
