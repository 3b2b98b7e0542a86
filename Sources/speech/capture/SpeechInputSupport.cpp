#include "speech/capture/SpeechInputSupport.h"

#include "speech/capture/SpeechGates.h"
#include "speech/capture/SpeechInputError.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/capture/WavAudio.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace SpeechInputSupport {

QString fileName(const QString& url)
{
    return QFileInfo(url).fileName();
}

qint64 millisecondsBetween(const QDateTime& from, const QDateTime& to)
{
    return std::max<qint64>(0, from.msecsTo(to));
}

qint64 recorderMilliseconds(double seconds)
{
    return std::max<qint64>(0, std::llround(seconds * 1000.0));
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SpeechInputError& failure) {
        return failure.errorDescription();
    } catch (const SpeechTranscriptionError& failure) {
        return failure.description();
    } catch (const SpeechSystemError& failure) {
        return failure.description();
    } catch (const AudioRecorderError& failure) {
        return failure.message();
    } catch (const WavReadError& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

void discard(const SpeechInputController::PreparedRecorder& prepared)
{
    prepared.recorder->stop();
    QFile::remove(prepared.url);
}

} // namespace SpeechInputSupport
