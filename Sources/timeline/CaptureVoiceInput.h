#pragma once

#include "model/AppSection.h"
#include "model/SpeechTranscriptionContext.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

// What the capture page drives of the program's one voice input: the recorder's state and
// a dictation started from the main window. The voice flow lives above this library, so
// the application hands the page its own implementation.
class CaptureVoiceInput : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isStarting() const = 0;
    virtual bool isRecording() const = 0;
    virtual bool isTranscribing() const = 0;
    // A finished recording is still transcribed, polished or pasted: no new one starts.
    virtual bool isProcessing() const = 0;
    // The recorder's status line; "语音输入未启动" while idle.
    virtual QString statusText() const = 0;

    // A second start while the recorder starts: the regression harness's event and the
    // HUD's "麦克风正在启动...".
    virtual void reportDuplicateStart() = 0;
    // Starts the recording of a dictation from the main window: the HUD with its cancel
    // and confirm, the critical section "dictationMainWindow", the recorder and the target.
    // The page then asks the store for the voice input and hands over the hot words.
    // False when refused (a run still processes; the HUD says so) and nothing started.
    virtual bool startDictation() = 0;
    virtual void updateLiveTranscriptionContext(std::optional<SpeechTranscriptionContext> context) = 0;
    // Ends the recording and runs its completion for the input mode read now; the task
    // ends with the completion.
    virtual QCoro::Task<> finish(InputMode mode) = 0;
    // The HUD's cancel of the dictation started here (recorder, draft, target, critical
    // section); false when no such dictation starts or records.
    virtual bool cancelDictation() = 0;
    // Throws the recording away.
    virtual void stop() = 0;

signals:
    // Any of the flags or the status text changed.
    void stateChanged();
};
