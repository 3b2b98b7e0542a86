#pragma once

#include <QString>

#include <array>
#include <optional>

// The model tasks ("scenes"); each may use its own service, key, model and reasoning.
// The raw value is also the scene's name in the cloud document.
enum class OpenAIRequestScene {
    assistant,
    needUnderstanding,
    screenVision,
    webSearch,
    voiceTranscriptPolishing,
    voiceTranslation,
    dictionaryReview,
};

inline constexpr std::array<OpenAIRequestScene, 7> allOpenAIRequestScenes = {
    OpenAIRequestScene::assistant,        OpenAIRequestScene::needUnderstanding,
    OpenAIRequestScene::screenVision,     OpenAIRequestScene::webSearch,
    OpenAIRequestScene::voiceTranscriptPolishing, OpenAIRequestScene::voiceTranslation,
    OpenAIRequestScene::dictionaryReview,
};

QString toString(OpenAIRequestScene scene);
std::optional<OpenAIRequestScene> openAIRequestSceneFromString(const QString& rawValue);

namespace OpenAIRequestScenes {
// The scene's own key variable and file.
QString environmentKey(OpenAIRequestScene scene);
QString fileName(OpenAIRequestScene scene);
// The scene's own base-URL variable and file; none for needUnderstanding and dictionaryReview.
std::optional<QString> baseURLEnvironmentKey(OpenAIRequestScene scene);
std::optional<QString> baseURLFileName(OpenAIRequestScene scene);
} // namespace OpenAIRequestScenes

// The web search back ends that the cloud document may choose.
enum class WebSearchBackend { automatic, perplexity, deepseek, compare };

QString toString(WebSearchBackend backend);
std::optional<WebSearchBackend> webSearchBackendFromString(const QString& rawValue);
