#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class AppConfiguration;

// The instruction texts of the model tasks, looked up by key: the cloud document in
// effect for the run first, then a section of the editable prompt file, then the text
// built into the program. Placeholders such as "{{userInstruction}}" are left for the
// caller to fill. Nothing is cached.
class PromptLibrary {
public:
    enum class Key {
        contextStaticGuidance,
        assistantAnswerSystem,
        assistantMultimodalRules,
        assistantWebResearchRules,
        assistantExecutionRules,
        vekIntentRoutingSystem,
        needUnderstandingSystem,
        replyAgentSystem,
        voiceTranscriptPolishingSystem,
        voiceTranslationSystem,
        dictionaryReviewSystem,
        webSearchSystem,
        screenAnswer,
        screenPlacement,
        replyContextExtractionSystem,
        deepSeekSearchSystem,
    };
    static const std::array<Key, 16>& allKeys();
    static QString rawValue(Key key);
    static std::optional<Key> keyFromString(const QString& rawValue);
    // The built-in text.
    static QString fallback(Key key);

    static inline const QString fileName = QStringLiteral("项目 Prompt 总表.md");
    static constexpr const char* pathEnvironmentKey = "ZENU_PROMPT_LIBRARY_PATH";

    static QString text(Key key, const AppConfiguration& configuration);

    // The prompt file locations, in the order they are tried.
    static QStringList candidateURLs(const AppConfiguration& configuration);
    // The sections of the first file that has any.
    static QMap<QString, QString> loadSections(const AppConfiguration& configuration);
    // "<!-- prompt:key -->" marker lines, each followed by one fenced block.
    static QMap<QString, QString> parseSections(const QString& text);
};
