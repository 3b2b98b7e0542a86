/*
 * Resolves a prompt key to its text by trying the cloud snapshot, the prompt file and the built-in
 * text in turn. The file step walks the candidate paths, reads each one and cuts it into sections
 * at marker lines, stopping at the first file that yields one. Cloud prompts and file sections are
 * both looked up by the strings from rawValue, so these must match the names used there. No state
 * is kept between calls, so each lookup that gets past the cloud reads the disk again.
 */
#include "configuration/PromptLibrary.h"

#include "configuration/AppConfiguration.h"
#include "configuration/ConfigurationText.h"

namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    // Besides LF and CR this covers vertical tab, form feed, next line and the Unicode line and
    // paragraph separators.
    return u == u'\n' || u == 0x0B || u == 0x0C || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Lines split at every line-break character; a CR LF pair ends one line.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i)))
            continue;
        lines.append(text.mid(start, i - start));
        // Steps over the LF of a pair, or it would add an empty line: in "a\r\nb" the CR at 1 ends
        // "a", i moves to 2 and the next line starts at 3.
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // The rest is added even when empty, so empty text gives one empty line.
    lines.append(text.mid(start));
    return lines;
}

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString& line)
{
    // A line of blanks only ends with begin equal to end and gives an empty string.
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isBlank(line.at(begin)))
        ++begin;
    while (end > begin && isBlank(line.at(end - 1)))
        --end;
    return line.mid(begin, end - begin);
}

} // namespace

const std::array<PromptLibrary::Key, 16>& PromptLibrary::allKeys()
{
    // Kept by hand beside the enumeration and rawValue. keyFromString finds only the keys listed
    // here, and a short list would still compile, its tail filled with the first enumerator.
    static const std::array<Key, 16> keys = {
        Key::contextStaticGuidance,     Key::assistantAnswerSystem,         Key::assistantMultimodalRules,
        Key::assistantWebResearchRules, Key::assistantExecutionRules,       Key::vekIntentRoutingSystem,
        Key::needUnderstandingSystem,   Key::replyAgentSystem,              Key::voiceTranscriptPolishingSystem,
        Key::voiceTranslationSystem,    Key::dictionaryReviewSystem,        Key::webSearchSystem,
        Key::screenAnswer,              Key::screenPlacement,               Key::replyContextExtractionSystem,
        Key::deepSeekSearchSystem,
    };
    return keys;
}

QString PromptLibrary::rawValue(Key key)
{
    switch (key) {
    case Key::contextStaticGuidance: return QStringLiteral("context_static_guidance");
    case Key::assistantAnswerSystem: return QStringLiteral("assistant_answer_system");
    case Key::assistantMultimodalRules: return QStringLiteral("assistant_multimodal_rules");
    case Key::assistantWebResearchRules: return QStringLiteral("assistant_web_research_rules");
    case Key::assistantExecutionRules: return QStringLiteral("assistant_execution_rules");
    case Key::vekIntentRoutingSystem: return QStringLiteral("vek_intent_routing_system");
    case Key::needUnderstandingSystem: return QStringLiteral("need_understanding_system");
    case Key::replyAgentSystem: return QStringLiteral("reply_agent_system");
    case Key::voiceTranscriptPolishingSystem: return QStringLiteral("voice_transcript_polishing_system");
    case Key::voiceTranslationSystem: return QStringLiteral("voice_translation_system");
    case Key::dictionaryReviewSystem: return QStringLiteral("dictionary_review_system");
    case Key::webSearchSystem: return QStringLiteral("web_search_system");
    case Key::screenAnswer: return QStringLiteral("screen_answer");
    case Key::screenPlacement: return QStringLiteral("screen_placement");
    case Key::replyContextExtractionSystem: return QStringLiteral("reply_context_extraction_system");
    case Key::deepSeekSearchSystem: return QStringLiteral("deepseek_search_system");
    }
    return {};
}

std::optional<PromptLibrary::Key> PromptLibrary::keyFromString(const QString& raw)
{
    for (Key key : allKeys()) {
        if (rawValue(key) == raw)
            return key;
    }
    return std::nullopt;
}

QString PromptLibrary::text(Key key, const AppConfiguration& configuration)
{
    const QString raw = rawValue(key);
    if (const ZenuCloudSnapshotPtr snapshot = configuration.context().snapshot()) {
        const QString cloud = snapshot->prompts.value(raw);
        // An empty cloud text counts as absent, so the cloud cannot blank a prompt.
        if (!cloud.isEmpty())
            return cloud;
    }
    // A key missing from the chosen file goes straight to the built-in text; later candidate files
    // are not searched for it.
    const QString section = loadSections(configuration).value(raw);
    if (!section.trimmed().isEmpty())
        return section;
    return fallback(key);
}

QStringList PromptLibrary::candidateURLs(const AppConfiguration& configuration)
{
    QStringList urls;
    const QString fromEnvironment = qEnvironmentVariable(pathEnvironmentKey).trimmed();
    if (!fromEnvironment.isEmpty())
        urls.append(fromEnvironment);
    // Comes before the bundled copies, so a file in the support folder wins over them; the
    // environment path wins over both.
    urls.append(configuration.applicationSupportFolder() + QStringLiteral("/Prompts/") + fileName);
    // The bundle may be null; the resource paths are then left out.
    const QString resources = configuration.services().bundle ? configuration.services().bundle->resourcesDirectory() : QString();
    if (!resources.isEmpty()) {
        urls.append(resources + QStringLiteral("/Prompts/") + fileName);
        urls.append(resources + QLatin1Char('/') + fileName);
    }
    return urls;
}

QMap<QString, QString> PromptLibrary::loadSections(const AppConfiguration& configuration)
{
    for (const QString& path : candidateURLs(configuration)) {
        const auto text = ConfigurationText::readUtf8File(path, ConfigurationText::promptFileLimit);
        if (!text)
            continue;
        QMap<QString, QString> sections = parseSections(*text);
        // A readable file without a single filled section does not end the search.
        if (!sections.isEmpty())
            return sections;
    }
    return {};
}

QMap<QString, QString> PromptLibrary::parseSections(const QString& text)
{
    static const QString markerStart = QStringLiteral("<!-- prompt:");
    static const QString markerEnd = QStringLiteral(" -->");

    QMap<QString, QString> result;
    std::optional<QString> currentKey;
    QStringList buffer;
    bool insideFence = false;

    // Stores the open section, if any. An empty one is dropped and leaves an earlier section of
    // the same key in place; a filled one replaces it.
    const auto finish = [&] {
        if (!currentKey)
            return;
        const QString section = buffer.join(QLatin1Char('\n')).trimmed();
        if (!section.isEmpty())
            result.insert(*currentKey, section);
    };

    for (const QString& line : splitLines(text)) {
        const QString trimmed = trimBlanks(line);
        // Tested before the fence, so a marker line inside an open block ends that section and
        // starts the next.
        if (trimmed.startsWith(markerStart) && trimmed.endsWith(markerEnd)
            && trimmed.size() >= markerStart.size() + markerEnd.size()) {
            finish();
            // For "<!-- prompt:screen_answer -->", 29 characters less 12 and 4 leave the 13 of
            // "screen_answer". The key is not trimmed, so an extra space would become part of it.
            currentKey = trimmed.mid(markerStart.size(), trimmed.size() - markerStart.size() - markerEnd.size());
            buffer.clear();
            insideFence = false;
        } else if (currentKey && trimmed.startsWith(QLatin1String("```"))) {
            // The second fence line closes the section, so a prompt in the file cannot hold a line
            // starting with three backticks. With the key reset, everything up to the next marker
            // is ignored.
            if (insideFence) {
                finish();
                currentKey.reset();
                buffer.clear();
                insideFence = false;
            } else {
                insideFence = true;
            }
        } else if (currentKey && insideFence) {
            // The untrimmed line is kept, so indentation inside the prompt survives.
            buffer.append(line);
        }
    }
    // Stores a last section whose block was never closed.
    finish();
    return result;
}
