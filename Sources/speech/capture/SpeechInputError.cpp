#include "speech/capture/SpeechInputError.h"

#include "configuration/L10n.h"

SpeechInputError::SpeechInputError(Kind kind, const QString& message)
    : m_kind(kind)
    , m_message(message)
{
    m_what = errorDescription().toStdString();
}

QString SpeechInputError::errorDescription() const
{
    switch (m_kind) {
    case Kind::audioCaptureFailed:
    case Kind::recordingFailed:
        return m_message;
    case Kind::missingRecording:
        return QStringLiteral(L10N_MARK("没有拿到可转写的录音。"));
    case Kind::cancelled:
        return QStringLiteral(L10N_MARK("本次语音输入已取消。"));
    case Kind::noSpeechDetected:
        return QStringLiteral(L10N_MARK("没有检测到说话内容。"));
    }
    return m_message;
}
