// The practice processing of the coordinator: a finished practice recording is
// transcribed, then polished, explained from a picture of the guide window, or
// translated, and the result lands in the guide's texts and saved progress.

#include "onboarding/OnboardingCoordinator.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDPanel.h"
#include "llm/client/CancellationToken.h"
#include "llm/client/LLMClient.h"
#include "llm/client/LLMClientError.h"
#include "llm/polishing/VoiceTranscriptPolishing.h"
#include "llm/polishing/VoiceTranscriptPolishingError.h"
#include "llm/polishing/VoiceTranslation.h"
#include "platform/Clock.h"
#include "platform/PermissionProbe.h"
#include "platform/PrivateFiles.h"
#include "platform/WithinLimit.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "screen/ScreenCaptureError.h"
#include "screen/ScreenCaptureService.h"
#include "speech/capture/VoiceRecorder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QPromise>
#include <QThreadPool>
#include <QWidget>

#include <exception>

namespace {

// A failure the guide finds itself; its text is an untranslated catalogue text.
class OnboardingError : public std::exception {
public:
    // The bytes are made from the member, not from the parameter, which has already been moved
    // from. This relies on m_message being declared before m_utf8.
    explicit OnboardingError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    // The pointer refers to bytes owned by the exception and is valid only as long as the
    // exception is.
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The attempt was cancelled or superseded: it ends without a word.
struct PracticeCancelled {};

// Called after waits, because the user can cancel while a coroutine is suspended; without the
// check the next stage would still start.
void throwIfCancelled(const std::shared_ptr<CancellationToken>& cancellation)
{
    if (cancellation->isCancelled())
        throw PracticeCancelled {};
}

// Turns a stored exception into the text for the user by throwing it again and sorting it by type.
// The particular types come before std::exception, which is also where an OnboardingError ends up
// with its own text. Anything that is not a std::exception gets the general text at the end.
QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VoiceTranscriptPolishingError& error) {
        // Elsewhere a failed polish inserts the raw transcript and says so; the practice
        // only shows it and completes nothing, so it must not claim that.
        if (error.is(VoiceTranscriptPolishingError::Case::requestFailed))
            return error.errorDescription();
        // The practice cannot fall back on the raw text: it names what is missing.
        if (error.is(VoiceTranscriptPolishingError::Case::missingAPIKey)) {
            if (error.message().isEmpty())
                return QStringLiteral(L10N_MARK("未配置整理文字所需的服务凭据。"));
            // The error's message goes into {0}, the data folder in which the key file belongs.
            // Without a message there is no folder to name, hence the shorter text above.
            return L10n::fill(QStringLiteral(L10N_MARK("没有找到整理文字所需的模型密钥。请把密钥写入数据文件夹 {0} 中的 openai-api-key.txt，或设置环境变量 OPENAI_API_KEY，然后重试。")),
                              error.message());
        }
        return QStringLiteral(L10N_MARK("没有整理好这段话，请再试一次。"));
    } catch (const ScreenCaptureError&) {
        return ScreenCaptureError::sentence(failure);
    } catch (const ScreenCaptureFailure&) {
        // Its text is the facility's log line; the user reads the desktop's answer.
        return ScreenCaptureError::sentence(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral(L10N_MARK("未知错误"));
}

// Finds the window by its object name and takes only a visible one. With none, the caller asks the
// user to open the guide.
std::optional<OnboardingWindow> visibleMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("zenu.mainWindow") && widget->isVisible())
            return OnboardingWindow {quint32(widget->winId()), QCoreApplication::applicationPid()};
    }
    return std::nullopt;
}

} // namespace

// Ends the recording and starts the processing. It does nothing unless the guide holds the
// recorder, a step action is expected and no processing runs, so a second call during processing
// has no effect.
void OnboardingCoordinator::finishRecording()
{
    if (!m_ownsRecording || !m_recorder || m_isProcessing || !expectedAction())
        return;
    if (!m_recorder->isRecording() && !m_recorder->isTranscribing())
        return;
    // The recorder has to be told to finish first, since the coroutine started by run waits for
    // its transcription.
    m_recorder->finishRecordingForTranscription();
    run(QStringLiteral(L10N_MARK("正在转成文字…")));
}

// Opens a new attempt. All state is set and announced before process is called, because that
// coroutine runs at once up to its first wait and reads this state. Its task is not awaited; it
// reports through the members and the changed signal.
void OnboardingCoordinator::run(const QString& status)
{
    if (m_isProcessing)
        return;
    // A fresh identifier for this attempt. Process compares it with m_generation at the end, so a
    // late result from an earlier attempt is dropped.
    const QUuid token = QUuid::createUuid();
    m_generation = token;
    m_isProcessing = true;
    m_status = status;
    if (practiceHUDIsCurrent())
        m_services.hud->setProcessing(status, false);
    m_errorMessage.reset();
    m_request = CancellationToken::make();
    emit changed();
    process(token, m_request);
}

// Moves the status on to the next stage within a running attempt, in the guide and, while it still
// belongs to the practice, in the HUD.
void OnboardingCoordinator::setPhase(const QString& status)
{
    m_status = status;
    if (practiceHUDIsCurrent())
        m_services.hud->setProcessing(status, false);
    emit changed();
}

// Ties the configuration to the one the recorder used, if there is a recorder. It may throw, so it
// is called inside the try block of process, which turns the failure into a message.
AppConfiguration OnboardingCoordinator::practiceConfiguration() const
{
    if (!m_services.configuration)
        throw OnboardingError(QStringLiteral(L10N_MARK("未知错误")));
    const AppConfiguration& configuration = *m_services.configuration;
    if (!m_recorder)
        return configuration.withSnapshot();
    return configuration.withContext(configuration.context().pinnedTo(m_recorder->recordingConfiguration()));
}

// Runs one attempt from transcription to result. The parameters are taken by value because the
// coroutine goes on after run has returned. Failures and cancellations are collected first and
// handled only after the attempt proves to be the current one.
QCoro::Task<> OnboardingCoordinator::process(QUuid token, std::shared_ptr<CancellationToken> cancellation)
{
    // The coordinator may be destroyed during a wait. Each time the coroutine resumes, this
    // pointer is tested before a member is touched.
    QPointer<OnboardingCoordinator> self(this);
    QString result;
    std::exception_ptr failure;
    bool cancelled = false;
    // What was recognised, shown as the user's text when only the tidy-up failed.
    QString recognised;
    try {
        VoiceRecorder* recorder = m_recorder;
        const AppConfiguration configuration = practiceConfiguration();
        const SpeechTranscriptionResult transcription =
            co_await recorder->finishTranscription(std::nullopt, false, {}, {});
        if (!self)
            co_return;
        throwIfCancelled(cancellation);
        m_originalText = transcription.transcript;
        emit changed();
        const VoicePolishingRun polishing {configuration, m_services.clock ? m_services.clock : &Clock::system(),
                                           cancellation, m_services.network, m_services.preparationCache};
        switch (step()) {
        case OnboardingStep::dictation: {
            setPhase(QStringLiteral(L10N_MARK("正在整理…")));
            // Filled before the wait, so the text is still there if the polishing throws. Only
            // dictation sets it; a failed explanation or translation leaves the result text as it
            // was.
            recognised = transcription.transcript.trimmed();
            const PolishingResult polished = co_await VoiceTranscriptPolishingService::polish(
                polishing, transcription.transcript, {}, VoicePolishingContext {}, {}, {});
            result = polished.text;
            break;
        }
        case OnboardingStep::screen:
            setPhase(QStringLiteral(L10N_MARK("正在读屏并解释…")));
            result = co_await explainScreen(transcription.transcript, configuration, cancellation);
            break;
        case OnboardingStep::translation:
            setPhase(QStringLiteral(L10N_MARK("正在翻译…")));
            result = co_await VoiceTranscriptPolishingService::translate(polishing, transcription.transcript,
                                                                         targetLanguage);
            break;
        case OnboardingStep::permissions:
            // There is nothing to practise on the permissions page, so the attempt ends like a
            // cancelled one, without a message.
            throw PracticeCancelled {};
        }
        if (!self)
            co_return;
        result = result.trimmed();
        throwIfCancelled(cancellation);
        // A result of blanks only is empty after trimming and counts as a failure, but only for
        // the current attempt in a guide that is still shown.
        if (result.isEmpty() && m_generation == token && m_isPresented)
            throw OnboardingError(QStringLiteral(L10N_MARK("没有得到结果，请再试一次。")));
    } catch (const PracticeCancelled&) {
        cancelled = true;
    } catch (const LLMCancelledError&) {
        // The client reports a cancellation with its own exception type; it is treated as silently
        // as the guide's own.
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The test of self comes first, since m_generation can be read only while the coordinator
    // exists. An outdated attempt leaves here without changing the state of the newer one.
    if (!self || m_generation != token)
        co_return;
    if (!failure && !cancelled) {
        if (m_isPresented)
            applyResult(result);
        co_return;
    }
    // Both endings release the recorder and clear the status; only a real failure also stores a
    // message and withdraws the HUD. The flags change before the signal, so listeners see the
    // attempt as over.
    m_isProcessing = false;
    m_ownsRecording = false;
    m_request.reset();
    m_status.clear();
    if (!cancelled) {
        const QString description = describe(failure);
        m_errorMessage = description;
        // The step stays to be done, but the speech was recognised: the user sees it.
        if (!recognised.isEmpty())
            m_resultText = recognised;
        withdrawPracticeHUD();
        log(QStringLiteral("onboarding experience failed step=%1 error=%2").arg(int(step())).arg(description));
    }
    emit changed();
}

// Reads the permission on a pool thread, so a slow answer does not block the interface. A missing
// probe or no answer within the limit counts as not allowed.
QCoro::Task<bool> OnboardingCoordinator::readScreenCaptureAllowed()
{
    PermissionProbe* probe = m_services.permissions;
    if (!probe)
        co_return false;
    // A QPromise cannot be copied, so the lambda shares it. The shared pointer also keeps it alive
    // if the limit passes and the coroutine ends before the read does.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    permissionPool().start([probe, promise] {
        promise->addResult(probe->screenCaptureAuthorized());
        promise->finish();
    });
    // The read bounds its own waits (about a second on Wayland); this is the guide's.
    const std::optional<bool> allowed =
        co_await WithinLimit::within(future, screenCaptureReadLimit, m_services.clock ? m_services.clock : &Clock::system());
    co_return allowed.value_or(false);
}

// Records a success. Process calls it only for the current attempt while the guide is shown.
void OnboardingCoordinator::applyResult(const QString& result)
{
    m_resultText = result;
    if (step() == OnboardingStep::screen) {
        m_explanation = result;
        // Stored before saveProgress, so the screen text and the completed step are saved
        // together. The message was set by explainScreen earlier in the same attempt.
        m_progress.setScreenContext(m_screenMessage, result);
    }
    m_progress.markCompleted(step());
    saveProgress();
    if (practiceHUDIsCurrent())
        m_services.hud->fadeOutAfterInsertion();
    // Dropped only after the fade-out above, which first checks that the HUD still belongs to the
    // practice.
    m_practiceHUDToken.reset();
    if (step() == OnboardingStep::translation)
        m_showsTranslationOriginal = !m_originalText.isEmpty();
    m_ownsRecording = false;
    m_isProcessing = false;
    m_status = QStringLiteral(L10N_MARK("已完成"));
    m_request.reset();
    log(QStringLiteral("onboarding experience completed step=%1").arg(int(step())));
    emit changed();
}

// Takes a picture of the guide window, sends it with the spoken question to the model and returns
// the explanation. Every stage that cannot go on throws, and process turns that into a message or
// a silent end.
QCoro::Task<QString> OnboardingCoordinator::explainScreen(QString question, AppConfiguration configuration,
                                                          std::shared_ptr<CancellationToken> cancellation)
{
    if (!m_services.capture)
        throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed);
    QPointer<OnboardingCoordinator> self(this);
    const bool allowed = co_await readScreenCaptureAllowed();
    // The function owes its caller a string, so it throws here rather than return early; process
    // then sees that the coordinator is gone and stops.
    if (!self)
        throw PracticeCancelled {};
    throwIfCancelled(cancellation);
    if (!allowed)
        throw OnboardingError(m_services.capture->missingSentence());
    const QString base = m_services.temporaryFolder.isEmpty() ? QDir::tempPath() : m_services.temporaryFolder;
    // The random identifier gives each attempt its own folder, so removing one cannot touch
    // another's picture.
    const QString folder =
        base + QStringLiteral("/vocari-onboarding-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Whatever way the explanation ends, the picture of the guide goes with it.
    struct RemovedAtEnd {
        QString path;
        // The guard is in place before the folder is created, so a folder that was only partly set
        // up is removed too. If none was created, there is nothing to remove.
        ~RemovedAtEnd() { QDir(path).removeRecursively(); }
    } removal {folder};

    // A supplied lookup takes the place of the search among the application's windows.
    const std::optional<OnboardingWindow> window = m_services.guideWindow ? m_services.guideWindow() : visibleMainWindow();
    if (!window)
        throw OnboardingError(QStringLiteral(L10N_MARK("请打开引导窗口，再试一次。")));
    if (!PrivateFiles::ensureFolder(folder))
        throw OnboardingError(QStringLiteral(L10N_MARK("未知错误")));

    const CapturedScreenshot shot = co_await m_services.capture->captureWindow(window->windowID, window->processID, folder);
    if (!self)
        throw PracticeCancelled {};
    throwIfCancelled(cancellation);
    const std::optional<QByteArray> png = PrivateFiles::readRegularFile(shot.filePath, 64 * 1024 * 1024);
    if (!png)
        throw OnboardingError(QStringLiteral(L10N_MARK("未知错误")));

    LLMResponsesRequest payload;
    payload.model = configuration.openAIModel(OpenAIRequestScene::screenVision);
    // The instructions go in as the system message; the question and the picture form one user
    // message. Base64 writes four characters for three bytes, so a picture of 3 MB becomes about 4
    // MB of text.
    payload.input = {
        {QStringLiteral("system"), {{QStringLiteral("input_text"), screenSystemPrompt(), std::nullopt}}},
        {QStringLiteral("user"),
         {{QStringLiteral("input_text"), question, std::nullopt},
          {QStringLiteral("input_image"), std::nullopt,
           QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png->toBase64())}}},
    };
    payload.maxOutputTokens = 900;
    LLMCallContext context {configuration, {}, {}};
    context.runtime.clock = m_services.clock ? m_services.clock : &Clock::system();
    // The request shares the attempt's token, so cancelling the attempt reaches the request as
    // well.
    context.runtime.cancellation = cancellation;
    context.runtime.network = m_services.network;
    LLMResponseCall call;
    call.payload = std::move(payload);
    call.timeout = 60;
    // The reply is parsed as one JSON object, so parts of it would be of no use.
    call.streamingEnabled = false;
    call.scene = OpenAIRequestScene::screenVision;
    const QString reply = co_await LLMClient::response(std::move(context), std::move(call));
    if (!self)
        throw PracticeCancelled {};
    throwIfCancelled(cancellation);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(LLMClient::extractJSON(reply).toUtf8(), &parseError);
    // Text that does not parse gives a document that is not an object, so it ends in the same
    // message as an object with the wrong content.
    const std::optional<OnboardingScreenAnswer> answer =
        document.isObject() ? OnboardingScreenAnswer::fromJson(document.object()) : std::nullopt;
    if (!answer)
        throw OnboardingError(QStringLiteral(L10N_MARK("没有读懂模型的回答，请再试一次。")));
    // A message of blanks counts as unread: the model must have seen the practice message for its
    // explanation to be accepted.
    if (!answer->visibleMessage || answer->visibleMessage->trimmed().isEmpty())
        throw OnboardingError(QStringLiteral(L10N_MARK("没有读到练习消息，请让右侧消息保持可见，再试一次。")));
    // Set only after every check has passed, so a failed attempt keeps the earlier message. An
    // empty explanation is still caught by process.
    m_screenMessage = *answer->visibleMessage;
    co_return answer->explanation;
}
