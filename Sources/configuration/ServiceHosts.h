#pragma once

// Hosts of the outside services that the built-in endpoints and the consistency
// checks refer to; kept in one place.
namespace ServiceHosts {

inline constexpr const char* openRouterAPI = "openrouter.ai";
// OpenRouter puts this prefix on its API keys (compared in lower case).
inline constexpr const char* openRouterKeyPrefix = "sk-or-";
inline constexpr const char* openAIAPI = "api.openai.com";
inline constexpr const char* deepSeekAPI = "api.deepseek.com";
inline constexpr const char* openAIDomain = "openai.com";
inline constexpr const char* doubaoSpeech = "openspeech.bytedance.com";
// The Doubao speech host without its top-level label, for recognising the service.
inline constexpr const char* doubaoSpeechName = "openspeech.bytedance";

// The default OpenAI-compatible gateway of the model scenes.
inline constexpr const char* defaultGatewayURL = "https://api.openai.com/v1";
// The default endpoint of the yes/no decision service.
inline constexpr const char* defaultDecisionServiceURL = "https://vek.kestrion.com/v1";

} // namespace ServiceHosts
