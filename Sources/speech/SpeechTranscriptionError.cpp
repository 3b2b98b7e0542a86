/*
 * Turns failures of a speech transcription into the text a user reads. The factory functions go
 * through one private constructor, which renders the description once so that what() can return it
 * later without work. SpeechSystemError instead keeps the text its thrower supplies.
 * speechTranscriptionFailureMessage accepts either type, or another exception, and chooses between
 * a connection message and a general failure frame.
 */
#include "speech/SpeechTranscriptionError.h"

#include "configuration/L10n.h"

namespace {

// Placeholders are numbered from 0 by position in `values`: "{0} in {1}" with {"a", "b"} becomes
// "a in b". A placeholder without a value stays in the text.
QString filled(QString text, const QStringList& values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        text.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'), values.at(i));
    return text;
}

} // namespace

SpeechTranscriptionError::SpeechTranscriptionError(Kind kind, TranscriptionProvider provider, QString message,
                                                   SpeechKeyPlace place)
    : m_kind(kind)
    , m_place(std::move(place))
    , m_provider(provider)
    , m_message(std::move(message))
{
    // Must run after the members are set, since description() reads the kind, place, provider and
    // message. what() hands out a pointer into this string, valid while the exception lives.
    m_what = description().toStdString();
}

SpeechTranscriptionError SpeechTranscriptionError::missingAPIKey(TranscriptionProvider provider,
                                                                 const SpeechKeyPlace& place)
{
    return SpeechTranscriptionError(Kind::missingAPIKey, provider, {}, place);
}

SpeechTranscriptionError SpeechTranscriptionError::rejectedAPIKey(TranscriptionProvider provider,
                                                                  const SpeechKeyPlace& place)
{
    // An empty file name means the user has no local place to mend, so the text points to the
    // administrator instead.
    if (place.file.isEmpty())
        return requestFailed(
            QStringLiteral(L10N_MARK("语音识别服务拒绝了服务配置中的密钥，请联系管理员检查后台语音 ASR 凭据。")), provider);
    // The kind becomes requestFailed, not missingAPIKey, so the finished text travels in the
    // message. The values here run file, folder, variable, while description() fills folder first;
    // keep each list in step with its template.
    return requestFailed(filled(QStringLiteral(L10N_MARK(
                                    "语音识别服务拒绝了 {0}（数据文件夹 {1}）或环境变量 {2} 中的密钥。请检查密钥是否正确、仍然有效，然后重试。")),
                                {place.file, place.folder, place.variable}),
                         provider);
}

SpeechTranscriptionError SpeechTranscriptionError::serviceAnswered(const QString& serviceText,
                                                                   TranscriptionProvider provider)
{
    return requestFailed(filled(QStringLiteral(L10N_MARK("服务返回：{0}")), {serviceText}), provider);
}

SpeechTranscriptionError SpeechTranscriptionError::requestFailed(const QString& message, TranscriptionProvider provider)
{
    return SpeechTranscriptionError(Kind::requestFailed, provider, message);
}

SpeechTranscriptionError SpeechTranscriptionError::emptyResponse(TranscriptionProvider provider)
{
    return SpeechTranscriptionError(Kind::emptyResponse, provider, {});
}

QString SpeechTranscriptionError::description() const
{
    switch (m_kind) {
    case Kind::missingAPIKey:
        // The same empty-file test as in rejectedAPIKey: with a file the user is told where to put
        // the key, otherwise the provider picks an administrator message.
        if (!m_place.file.isEmpty())
            return filled(QStringLiteral(L10N_MARK(
                              "没有找到语音识别密钥。请把密钥写入数据文件夹 {0} 中的 {1}，或设置环境变量 {2}，然后重试。")),
                          {m_place.folder, m_place.file, m_place.variable});
        switch (m_provider) {
        case TranscriptionProvider::gptTranscribe:
            return QStringLiteral(L10N_MARK("语音识别服务尚未配置，请联系管理员在后台“模型配置”中配置语音 ASR。"));
        case TranscriptionProvider::gptLiveTranscribe:
            return QStringLiteral(L10N_MARK("实时语音识别服务尚未配置，请联系管理员检查后台语音 ASR 配置。"));
        default:
            return QStringLiteral(L10N_MARK("语音识别服务尚未配置，请联系管理员检查后台语音 ASR 凭据。"));
        }
    case Kind::requestFailed:
        return m_message;
    case Kind::emptyResponse:
        switch (m_provider) {
        case TranscriptionProvider::gptTranscribe:
            return QStringLiteral(L10N_MARK("GPT 文件转写没有返回内容。"));
        case TranscriptionProvider::gptLiveTranscribe:
            return QStringLiteral(L10N_MARK("GPT 实时转写没有返回内容。"));
        case TranscriptionProvider::doubaoFile:
        case TranscriptionProvider::doubaoFlash:
            return QStringLiteral(L10N_MARK("豆包录音文件识别没有返回内容。"));
        case TranscriptionProvider::doubaoOneShot:
        case TranscriptionProvider::doubaoStream:
            return QStringLiteral(L10N_MARK("豆包流式语音识别没有返回内容。"));
        }
    }
    // Reached when no case above returned, such as an emptyResponse with a provider value not
    // listed; the message is empty for that kind.
    return m_message;
}

SpeechSystemError::SpeechSystemError(Domain domain, QString description, int code, QString address)
    : m_domain(domain)
    , m_description(std::move(description))
    , m_code(code)
    , m_address(std::move(address))
    , m_what(m_description.toStdString())
{
}

// Tests the concrete type first, because only SpeechSystemError carries a domain and an address.
QString speechTranscriptionFailureMessage(const std::exception& error)
{
    const QString connectionFailed = QStringLiteral(L10N_MARK("连接失败"));
    QString description;
    if (const auto* system = dynamic_cast<const SpeechSystemError*>(&error)) {
        if (system->domain() == SpeechSystemError::Domain::network || system->domain() == SpeechSystemError::Domain::posix) {
            if (system->address().isEmpty())
                return connectionFailed;
            // Returns before the marker scan below. This text itself contains "无法连接", so scanning
            // it would shrink it to "连接失败" and lose the address.
            return filled(QStringLiteral(L10N_MARK("无法连接语音识别服务 {0}。请检查网络连接，以及这个地址是否正确。")),
                          {system->address()});
        }
        description = system->description();
    } else if (const auto* service = dynamic_cast<const SpeechTranscriptionError*>(&error)) {
        description = service->description();
    } else {
        description = QString::fromUtf8(error.what());
    }
    const QString lowered = description.toLower();
    // Catches connection trouble that arrives only as text, including a service's own words:
    // "Socket closed" is lowered to "socket closed", matches "socket" and yields "连接失败". New
    // markers must be lower case to match.
    for (const char* marker : {"socket", "未连接", "无法连接", "连接失败", "network connection"}) {
        if (lowered.contains(QString::fromUtf8(marker)))
            return connectionFailed;
    }
    return QStringLiteral(L10N_MARK("语音转写失败：{0}")).replace(QStringLiteral("{0}"), description);
}

// `error` must not be null, as std::rethrow_exception requires. Catching by reference keeps the
// dynamic type that the other overload's casts depend on.
QString speechTranscriptionFailureMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return speechTranscriptionFailureMessage(caught);
    } catch (...) {
        // An exception outside std::exception has no text to show, so the frame ends after its
        // colon.
        return QStringLiteral(L10N_MARK("语音转写失败：{0}")).replace(QStringLiteral("{0}"), QString());
    }
}
