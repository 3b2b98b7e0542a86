/*
 * Converts scenes and search back ends to and from their raw names, and derives from a scene's
 * name the variables and files that configure it. The names given by toString are the single
 * source: parsing compares against them, and both key and base-URL names are built from them.
 * Renaming a scene therefore also moves its variables and files. Nothing here reads the
 * environment or the disk; callers get names only.
 */
#include "configuration/OpenAIRequestScene.h"

namespace {
using S = OpenAIRequestScene;

// "voiceTranscriptPolishing" -> "VOICE_TRANSCRIPT_POLISHING"
QString upperSnake(const QString& camel)
{
    // An underscore goes before every capital, with no grouping of runs: "webURL" would become
    // "WEB_U_R_L", so scene names need plain camel case.
    QString out;
    for (QChar c : camel) {
        if (c.isUpper())
            out += QLatin1Char('_');
        out += c.toUpper();
    }
    return out;
}

// "voiceTranscriptPolishing" -> "voice-transcript-polishing"
QString kebab(const QString& camel)
{
    // Same splitting as upperSnake, so a scene's variable and file name break into words at the
    // same places.
    QString out;
    for (QChar c : camel) {
        if (c.isUpper())
            out += QLatin1Char('-');
        out += c.toLower();
    }
    return out;
}

// Gates both base-URL functions, so a scene has either both a variable and a file name or neither.
bool hasOwnBaseURL(S scene)
{
    return scene != S::needUnderstanding && scene != S::dictionaryReview;
}
} // namespace

QString toString(OpenAIRequestScene scene)
{
    // A value outside the enumeration falls through to the empty string below.
    switch (scene) {
    case S::assistant: return QStringLiteral("assistant");
    case S::needUnderstanding: return QStringLiteral("needUnderstanding");
    case S::screenVision: return QStringLiteral("screenVision");
    case S::webSearch: return QStringLiteral("webSearch");
    case S::voiceTranscriptPolishing: return QStringLiteral("voiceTranscriptPolishing");
    case S::voiceTranslation: return QStringLiteral("voiceTranslation");
    case S::dictionaryReview: return QStringLiteral("dictionaryReview");
    }
    return {};
}

std::optional<OpenAIRequestScene> openAIRequestSceneFromString(const QString& rawValue)
{
    // Exact, case-sensitive search. A scene left out of the array could still be turned into text
    // but would not be parsed back.
    for (OpenAIRequestScene scene : allOpenAIRequestScenes) {
        if (toString(scene) == rawValue)
            return scene;
    }
    return std::nullopt;
}

namespace OpenAIRequestScenes {

QString environmentKey(OpenAIRequestScene scene)
{
    return QStringLiteral("KORVELL_OPENAI_API_KEY_") + upperSnake(toString(scene));
}

QString fileName(OpenAIRequestScene scene)
{
    return QStringLiteral("openai-api-key-") + kebab(toString(scene)) + QStringLiteral(".txt");
}

std::optional<QString> baseURLEnvironmentKey(OpenAIRequestScene scene)
{
    if (!hasOwnBaseURL(scene))
        return std::nullopt;
    return QStringLiteral("KORVELL_OPENAI_BASE_URL_") + upperSnake(toString(scene));
}

std::optional<QString> baseURLFileName(OpenAIRequestScene scene)
{
    if (!hasOwnBaseURL(scene))
        return std::nullopt;
    return QStringLiteral("openai-base-url-") + kebab(toString(scene)) + QStringLiteral(".txt");
}

} // namespace OpenAIRequestScenes

QString toString(WebSearchBackend backend)
{
    switch (backend) {
    // The raw name is shorter than the enumerator: "auto" parses, "automatic" does not.
    case WebSearchBackend::automatic: return QStringLiteral("auto");
    case WebSearchBackend::perplexity: return QStringLiteral("perplexity");
    case WebSearchBackend::deepseek: return QStringLiteral("deepseek");
    case WebSearchBackend::compare: return QStringLiteral("compare");
    }
    return {};
}

std::optional<WebSearchBackend> webSearchBackendFromString(const QString& rawValue)
{
    // This list is kept by hand; a back end missing from it is not recognised.
    for (WebSearchBackend backend : {WebSearchBackend::automatic, WebSearchBackend::perplexity, WebSearchBackend::deepseek,
                                     WebSearchBackend::compare}) {
        if (toString(backend) == rawValue)
            return backend;
    }
    return std::nullopt;
}
