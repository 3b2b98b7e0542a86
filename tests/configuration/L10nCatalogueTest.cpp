#include "configuration/L10n.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <set>

// The shipped catalogue against the code: every interface text handed to L10n as a
// literal needs a row, and every row must be complete.

namespace {

const QString sourceRoot = QStringLiteral(ORVANE_SOURCE_DIR);
const QString cataloguePath = QStringLiteral("Resources/InterfaceLocalizations.tsv");

struct FoundText {
    QString text;
    int line;
    // The literal's place in the code: from its first quote to past its last.
    qsizetype begin = 0;
    qsizetype end = 0;
};

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Reads a C++ string literal starting at `at` (its opening quote); returns the text and
// moves `at` past the closing quote, or none when it is not a plain literal.
std::optional<QString> readLiteral(const QString& code, qsizetype& at)
{
    if (at >= code.size() || code.at(at) != QLatin1Char('"'))
        return std::nullopt;
    QString text;
    for (qsizetype i = at + 1; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('"')) {
            at = i + 1;
            return text;
        }
        if (c == QLatin1Char('\n'))
            return std::nullopt;
        if (c != QLatin1Char('\\')) {
            text += c;
            continue;
        }
        if (++i >= code.size())
            return std::nullopt;
        switch (code.at(i).unicode()) {
        case 'n': text += QLatin1Char('\n'); break;
        case 't': text += QLatin1Char('\t'); break;
        case 'r': text += QLatin1Char('\r'); break;
        default: text += code.at(i); break; // \" \\ \'
        }
    }
    return std::nullopt;
}

void skipSpace(const QString& code, qsizetype& at)
{
    while (at < code.size() && code.at(at).isSpace())
        ++at;
}

// The literal first arguments of L10n::text, L10n::format and L10N_MARK in a source file,
// also when wrapped in QStringLiteral, QString::fromUtf8 or QString, with u8/u prefixes,
// and with adjacent literals joined. Calls with any other first argument are not checked.
QList<FoundText> interfaceTexts(const QString& code)
{
    static const QRegularExpression call(QStringLiteral(R"((?:\bL10n::(?:text|format)|\bL10N_MARK)\s*\()"));
    static const QRegularExpression wrapper(QStringLiteral(R"(\G(?:QStringLiteral|QString::fromUtf8|QString)\s*\(\s*)"));
    static const QRegularExpression prefix(QStringLiteral(R"(\G(?:u8|u|U|L)(?="))"));
    QList<FoundText> found;
    for (auto it = call.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        qsizetype at = m.capturedEnd(0);
        skipSpace(code, at);
        if (const auto w = wrapper.match(code, at); w.hasMatch())
            at = w.capturedEnd(0);
        QString text;
        bool any = false;
        qsizetype begin = -1;
        for (;;) {
            skipSpace(code, at);
            if (const auto p = prefix.match(code, at); p.hasMatch())
                at = p.capturedEnd(0);
            const qsizetype start = at;
            const auto literal = readLiteral(code, at);
            if (!literal)
                break;
            if (begin < 0)
                begin = start;
            text += *literal;
            any = true;
        }
        if (any)
            found.append({text, int(code.left(m.capturedStart(0)).count(QLatin1Char('\n'))) + 1, begin, at});
    }
    return found;
}

bool hasHan(const QString& text)
{
    for (const QChar c : text) {
        if ((c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) || (c.unicode() >= 0x3400 && c.unicode() <= 0x4DBF))
            return true;
    }
    return false;
}

// String literals with Chinese characters outside comments that no L10n call or marker
// takes: interface texts the catalogue check cannot see.
QList<FoundText> unmarkedChineseTexts(const QString& code)
{
    const QList<FoundText> marked = interfaceTexts(code);
    const auto isMarked = [&](qsizetype at) {
        return std::any_of(marked.cbegin(), marked.cend(), [&](const FoundText& f) { return at >= f.begin && at < f.end; });
    };
    QList<FoundText> found;
    const auto lineAt = [&](qsizetype at) { return int(code.left(at).count(QLatin1Char('\n'))) + 1; };
    for (qsizetype i = 0; i < code.size();) {
        const QChar c = code.at(i);
        const QStringView rest = QStringView(code).mid(i);
        if (rest.startsWith(u"//")) {
            const qsizetype eol = code.indexOf(QLatin1Char('\n'), i);
            i = eol < 0 ? code.size() : eol;
        } else if (rest.startsWith(u"/*")) {
            const qsizetype close = code.indexOf(QStringLiteral("*/"), i + 2);
            i = close < 0 ? code.size() : close + 2;
        } else if (c == QLatin1Char('\'') && i > 0 && code.at(i - 1).isDigit()) {
            ++i; // a digit separator
        } else if (c == QLatin1Char('\'')) {
            // A character literal: skip it, escapes included.
            i += 1;
            while (i < code.size() && code.at(i) != QLatin1Char('\'') && code.at(i) != QLatin1Char('\n'))
                i += code.at(i) == QLatin1Char('\\') ? 2 : 1;
            ++i;
        } else if (rest.startsWith(u"R\"") && (i == 0 || !code.at(i - 1).isLetterOrNumber())) {
            const qsizetype open = code.indexOf(QLatin1Char('('), i);
            const QString delimiter = QLatin1Char(')') + code.mid(i + 2, open - i - 2) + QLatin1Char('"');
            const qsizetype close = code.indexOf(delimiter, open);
            const QString text = code.mid(open + 1, close - open - 1);
            if (hasHan(text) && !isMarked(i))
                found.append({text, lineAt(i), i, close + delimiter.size()});
            i = close < 0 ? code.size() : close + delimiter.size();
        } else if (c == QLatin1Char('"')) {
            qsizetype at = i;
            const auto literal = readLiteral(code, at);
            if (!literal) {
                ++i;
                continue;
            }
            if (hasHan(*literal) && !isMarked(i))
                found.append({*literal, lineAt(i), i, at});
            i = at;
        } else {
            ++i;
        }
    }
    return found;
}

QStringList placeholders(const QString& text)
{
    static const QRegularExpression token(QStringLiteral(R"(\{\d+\})"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList tokens;
    for (auto it = token.globalMatch(text); it.hasNext();)
        tokens.append(it.next().captured(0));
    tokens.sort();
    tokens.removeDuplicates();
    return tokens;
}

} // namespace

TEST(L10nCatalogue, FindsLiteralTextsInEveryCallForm)
{
    const QString code = QStringLiteral(
        "label->setText(L10n::text(QStringLiteral(\"登录\")));\n"
        "auto a = L10n::text(\"退出\");\n"
        "auto b = L10n::format(QStringLiteral(\"当前版本 {0}\"), version);\n"
        "auto c = L10n::text(u\"拼接\" \"文本\");\n"
        "auto d = L10n::text(QString::fromUtf8(\"第一行\\n第二行 \\\"引号\\\"\"));\n"
        "static const char* kept = L10N_MARK(\"稍后翻译\");\n"
        "auto e = L10n::text(title);\n"
        "auto f = L10n::text(\n    QStringLiteral(\"换行参数\"), language, catalog);\n");
    QStringList texts;
    QList<int> lines;
    for (const FoundText& f : interfaceTexts(code)) {
        texts.append(f.text);
        lines.append(f.line);
    }
    EXPECT_EQ(texts, (QStringList {QStringLiteral("登录"), QStringLiteral("退出"), QStringLiteral("当前版本 {0}"),
                                   QStringLiteral("拼接文本"), QStringLiteral("第一行\n第二行 \"引号\""),
                                   QStringLiteral("稍后翻译"), QStringLiteral("换行参数")}));
    EXPECT_EQ(lines, (QList<int> {1, 2, 3, 4, 5, 6, 8}));
}

TEST(L10nCatalogue, FindsChineseTextsThatNoCallOrMarkerTakes)
{
    const QString code = QStringLiteral(
        "// 注释里的中文不算\n"
        "/* 块注释 \"也不算\" */\n"
        "auto a = L10n::text(QStringLiteral(\"已翻译\"));\n"
        "auto b = QStringLiteral(L10N_MARK(\"已标记\"));\n"
        "auto c = QStringLiteral(\"未标记\");\n"
        "char q = '\"'; auto d = \"第二个\" \"未标记\";\n"
        "auto e = QStringLiteral(\"plain text\");\n"
        "auto f = R\"x(原始\"字符串)x\";\n");
    QStringList texts;
    QList<int> lines;
    for (const FoundText& f : unmarkedChineseTexts(code)) {
        texts.append(f.text);
        lines.append(f.line);
    }
    EXPECT_EQ(texts, (QStringList {QStringLiteral("未标记"), QStringLiteral("第二个"), QStringLiteral("未标记"),
                                   QStringLiteral("原始\"字符串")}));
    EXPECT_EQ(lines, (QList<int> {5, 6, 6, 8}));
}

TEST(L10nCatalogue, EveryChineseTextInSourcesIsMarked)
{
    // Chinese texts that are never shown through the catalogue, with the reason.
    const std::set<std::pair<QString, QString>> fixedTexts = {
        // Each language's name in its own language.
        {QStringLiteral("Sources/configuration/InterfaceLanguage.cpp"), QStringLiteral("简体中文")},
        {QStringLiteral("Sources/configuration/InterfaceLanguage.cpp"), QStringLiteral("繁體中文（台灣）")},
        {QStringLiteral("Sources/configuration/InterfaceLanguage.cpp"), QStringLiteral("日本語")},
        // A file name in the data folder.
        {QStringLiteral("Sources/configuration/PromptLibrary.h"), QStringLiteral("项目 Prompt 总表.md")},
        // Provider names as the cloud configuration names them.
        {QStringLiteral("Sources/configuration/AppConfigurationTranscription.cpp"), QStringLiteral("豆包流式 2.0 实时语音识别")},
        {QStringLiteral("Sources/configuration/AppConfigurationTranscription.cpp"), QStringLiteral("豆包流式 2.0 一句话识别")},
        // Page names as settings windows show them, compared with what is on screen.
        {QStringLiteral("Sources/onboarding/permissions/SettingsDesktop.cpp"), QStringLiteral("麦克风")},
        {QStringLiteral("Sources/onboarding/permissions/SettingsDesktop.cpp"), QStringLiteral("声音")},
        {QStringLiteral("Sources/onboarding/permissions/SettingsDesktop.cpp"), QStringLiteral("音频")},
        {QStringLiteral("Sources/onboarding/permissions/SettingsDesktop.cpp"), QStringLiteral("屏幕录制")},
        {QStringLiteral("Sources/onboarding/permissions/SettingsDesktop.cpp"), QStringLiteral("录屏与系统录音")},
        {QStringLiteral("Sources/onboarding/permissions/SettingsDesktop.cpp"), QStringLiteral("屏幕与系统音频录制")},
        {QStringLiteral("Sources/onboarding/permissions/SettingsDesktop.cpp"), QStringLiteral("屏幕与系统音频录音")},
        {QStringLiteral("Sources/onboarding/permissions/SettingsDesktop.cpp"), QStringLiteral("辅助功能")},
        {QStringLiteral("Sources/onboarding/permissions/SettingsDesktop.cpp"), QStringLiteral("无障碍")},
        // Fragments matched against error texts.
        {QStringLiteral("Sources/speech/SpeechTranscriptionError.cpp"), QStringLiteral("未连接")},
        {QStringLiteral("Sources/speech/SpeechTranscriptionError.cpp"), QStringLiteral("无法连接")},
        {QStringLiteral("Sources/speech/SpeechTranscriptionError.cpp"), QStringLiteral("连接失败")},
        // Translated where they are shown; this library sits below the catalogue.
        {QStringLiteral("Sources/platform/SystemPermission.cpp"), QStringLiteral("麦克风")},
        {QStringLiteral("Sources/platform/SystemPermission.cpp"), QStringLiteral("屏幕录制")},
        {QStringLiteral("Sources/platform/SystemPermission.cpp"), QStringLiteral("辅助功能")},
        // Stand-ins inside a model's prompt or a log line, never shown.
        {QStringLiteral("Sources/llm/sentcontext/VoiceChatTarget.cpp"), QStringLiteral("未识别到窗口或会话名称")},
        {QStringLiteral("Sources/voice/VoiceInputRunProcessing.cpp"), QStringLiteral("未识别到窗口或会话名称")},
        {QStringLiteral("Sources/assistant/tools/WebSearchTool.cpp"), QStringLiteral("时间范围偏好：")},
        {QStringLiteral("Sources/assistant/tools/WebSearchTool.cpp"), QStringLiteral("\n至少参考 ")},
        {QStringLiteral("Sources/assistant/tools/WebSearchTool.cpp"), QStringLiteral(" 个独立来源。\n")},
        {QStringLiteral("Sources/assistant/conversation/MultimodalChatService.cpp"), QStringLiteral("历史第%1轮用户消息（图片仅属于这一轮，供历史参考）：\n")},
        {QStringLiteral("Sources/assistant/conversation/MultimodalChatService.cpp"), QStringLiteral("当前轮用户请求（仅以下图片属于当前轮）：\n")},
        {QStringLiteral("Sources/assistant/turns/AssistantTurnExecution.cpp"), QStringLiteral("基于当前长任务会话状态直接回答累计人数结果")},
        {QStringLiteral("Sources/assistant/turns/AssistantTurnExecution.cpp"), QStringLiteral("当前任务")},
        {QStringLiteral("Sources/assistant/conversation/AssistantTurnContext.cpp"), QStringLiteral("当前任务")},
        // The recorded stand-in of a missing application name, shown as recorded.
        {QStringLiteral("Sources/timeline/NoteDetails.cpp"), QStringLiteral("未知")},
        // The empty image list among the recorded paths of a model request, shown as written.
        {QStringLiteral("Sources/timeline/ModelRequestSheet.cpp"), QStringLiteral("无")},
        // The fixed title of the composer's screenshot preview, shown as written.
        {QStringLiteral("Sources/timeline/CaptureComposer.cpp"), QStringLiteral("当前截图")},
        // Terminal lines of the developer harnesses, which scripts read as written.
        {QStringLiteral("Sources/harness/ConversationEvaluation.cpp"), QStringLiteral("本机评测报告：")},
        {QStringLiteral("Sources/app/HarnessLaunch.cpp"), QStringLiteral("对话目标评测失败：")},
    };
    // Whole files of such texts: prompts and context sent to models (and the assistant's own
    // answers, in the chat's language), phrases and labels matched against what the user says
    // or what other programs show, and record titles whose views (and catalogue rows) are not
    // built yet.
    const QStringList fixedFiles = {
        QStringLiteral("Sources/configuration/PromptLibraryTexts.cpp"),
        QStringLiteral("Sources/speech/providers/DoubaoRequestHelpers.cpp"),
        QStringLiteral("Sources/llm/polishing/VoicePolishingContext.cpp"),
        QStringLiteral("Sources/llm/polishing/VoicePolishingContext.h"),
        QStringLiteral("Sources/llm/polishing/DictionaryReviewExtractionService.cpp"),
        QStringLiteral("Sources/llm/polishing/ASRContextAssembler.cpp"),
        QStringLiteral("Sources/screen/ocr/VisionAnalysisService.cpp"),
        QStringLiteral("Sources/onboarding/OnboardingScreenPrompt.cpp"),
        QStringLiteral("Sources/store/AssistantStoreConversations.cpp"),
        QStringLiteral("Sources/insertion/CorrectionObservation.cpp"),
        QStringLiteral("Sources/insertion/CorrectionObservationSendKey.cpp"),
        QStringLiteral("Sources/insertion/CorrectionObservationRecognition.cpp"),
        QStringLiteral("Sources/assistant/tools/WebToolPlanner.cpp"),
        QStringLiteral("Sources/assistant/tools/ToolRegistry.cpp"),
        QStringLiteral("Sources/assistant/conversation/AssistantPromptAssembly.cpp"),
        QStringLiteral("Sources/assistant/turns/AggregateJoinedPeopleRules.h"),
        QStringLiteral("Sources/assistant/turns/AggregateJoinedPeopleRules.cpp"),
        QStringLiteral("Sources/assistant/turns/ModelRequestAssemblyBuilder.cpp"),
        QStringLiteral("Sources/assistant/turns/AssistantWebResearch.cpp"),
        QStringLiteral("Sources/assistant/routing/ConversationContextGate.cpp"),
        QStringLiteral("Sources/assistant/routing/ReplyIntentDetector.cpp"),
        QStringLiteral("Sources/assistant/reply/ReplyChannelResolver.cpp"),
        QStringLiteral("Sources/assistant/reply/ReplyDraftPrompts.cpp"),
        QStringLiteral("Sources/assistant/routing/AssistRoutingService.cpp"),
        QStringLiteral("Sources/assistant/routing/LocalIntentGate.cpp"),
        QStringLiteral("Sources/assistant/routing/AssistantImageRouter.cpp"),
        QStringLiteral("Sources/assistant/routing/NeedUnderstandingService.cpp"),
        QStringLiteral("Sources/llm/polishing/PolishingDecision.cpp"),
        QStringLiteral("Sources/llm/sentcontext/VoiceConversationTitleRules.cpp"),
        QStringLiteral("Sources/llm/polishing/SensitiveText.cpp"),
        QStringLiteral("Sources/screen/AccessibilityInteractions.cpp"),
        QStringLiteral("Sources/screen/ocr/VoiceConversationRecognition.cpp"),
        QStringLiteral("Sources/screen/LocalAppProfiles.cpp"),
        QStringLiteral("Sources/insertion/EditableElementLocator.cpp"),
        QStringLiteral("Sources/insertion/ChatComposerLocator.cpp"),
        QStringLiteral("Sources/store/DictionaryTextRules.cpp"),
        QStringLiteral("Sources/model/AppSection.cpp"),
        QStringLiteral("Sources/model/assistant/AssistantSpace.cpp"),
        QStringLiteral("Sources/model/DictionaryEntry.cpp"),
        QStringLiteral("Sources/model/assistant/AssistantImageRoutingSnapshot.cpp"),
        QStringLiteral("Sources/timeline/DictionaryDiarySummary.cpp"),
        // Cues matched in the assistant's answers, which are shown as the model wrote them.
        QStringLiteral("Sources/chat/messages/ChatMessageSegmentParser.cpp"),
        QStringLiteral("Sources/chat/messages/ChatCopyableTextExtractor.cpp"),
    };
    QStringList unmarked;
    QDirIterator files(sourceRoot + QStringLiteral("/Sources"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = QDir(sourceRoot).relativeFilePath(path);
        if (fixedFiles.contains(relative))
            continue;
        for (const FoundText& found : unmarkedChineseTexts(readText(path))) {
            if (!fixedTexts.count({relative, found.text}))
                unmarked.append(QStringLiteral("  %1:%2: \"%3\"").arg(relative, QString::number(found.line), found.text));
        }
    }
    EXPECT_TRUE(unmarked.isEmpty())
        << "Chinese texts that no L10n call or L10N_MARK takes (mark them and add their catalogue rows):\n"
        << unmarked.join(QLatin1Char('\n')).toStdString();
}

TEST(L10nCatalogue, EveryInterfaceTextInSourcesHasARow)
{
    const L10n::Catalog catalog = L10n::parseCatalog(readText(sourceRoot + QLatin1Char('/') + cataloguePath));
    QStringList missing;
    int checked = 0;
    QDirIterator files(sourceRoot + QStringLiteral("/Sources"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = QDir(sourceRoot).relativeFilePath(path);
        for (const FoundText& found : interfaceTexts(readText(path))) {
            ++checked;
            if (!catalog.contains(found.text.normalized(QString::NormalizationForm_C)))
                missing.append(QStringLiteral("  %1:%2: \"%3\"")
                                   .arg(relative)
                                   .arg(found.line)
                                   .arg(QString(found.text).replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(missing.isEmpty())
        << "Interface texts without a row in " << cataloguePath.toStdString()
        << " (add one line per text: the Chinese source, then its translations into zh-Hant-TW, en, ja, ko, ru, es,"
           " fr, de, pt-BR, separated by tabs, \\n for a line break):\n"
        << missing.join(QLatin1Char('\n')).toStdString();
}

TEST(L10nCatalogue, ShippedRowsAreCompleteUniqueAndKeepTheirPlaceholders)
{
    const QString file = readText(sourceRoot + QLatin1Char('/') + cataloguePath);
    ASSERT_FALSE(file.isEmpty()) << cataloguePath.toStdString() << " is missing or empty";
    const QStringList lines = QString(file).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    QStringList problems;
    std::set<QString> keys;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("  line %1: ").arg(i + 1);
        const L10n::Catalog one = L10n::parseCatalog(line);
        if (one.size() != 1) {
            problems.append(where + QStringLiteral("not ten non-empty tab-separated cells (%1 cells): %2")
                                        .arg(line.split(QLatin1Char('\t')).size())
                                        .arg(line.left(60)));
            continue;
        }
        const QStringList cells = one.begin().value();
        if (!keys.insert(one.begin().key()).second)
            problems.append(where + QStringLiteral("repeats the row of \"%1\"").arg(cells.first()));
        const QStringList expected = placeholders(cells.first());
        for (qsizetype column = 1; column < cells.size(); ++column) {
            if (placeholders(cells.at(column)) != expected)
                problems.append(where + QStringLiteral("the %1 text \"%2\" does not use the placeholders %3")
                                            .arg(toString(L10n::languages().at(column)), cells.at(column),
                                                 expected.join(QLatin1Char(' '))));
        }
    }
    EXPECT_TRUE(problems.isEmpty()) << cataloguePath.toStdString() << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
}

namespace {

// The shipped catalogue's texts that `matches`, one line each with its language; a line
// saying so when the catalogue cannot be read.
QStringList shippedTextsWhere(const std::function<bool(const QString&)>& matches)
{
    const L10n::Catalog catalog = L10n::parseCatalog(readText(sourceRoot + QLatin1Char('/') + cataloguePath));
    if (catalog.isEmpty())
        return {QStringLiteral("no catalogue at ") + cataloguePath};
    QStringList found;
    for (auto it = catalog.cbegin(); it != catalog.cend(); ++it) {
        for (qsizetype column = 0; column < it.value().size(); ++column) {
            if (matches(it.value().at(column)))
                found.append(QStringLiteral("  %1: \"%2\"").arg(toString(L10n::languages().at(column)), it.value().at(column)));
        }
    }
    return found;
}

} // namespace

// Keys are named as PC keyboards print them: a text names the key that plays Fn through a
// placeholder, never "Fn" itself, and no text uses a Mac modifier symbol.
TEST(L10nCatalogue, NoTextNamesAKeyTheseKeyboardsLack)
{
    static const QRegularExpression macKey(QStringLiteral(R"(\bFn\b|[⌘⌥⇧⌃])"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList found = shippedTextsWhere([](const QString& text) { return macKey.match(text).hasMatch(); });
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// People see the product as Vocari; its codename is only the command they type
// ("orvane --toggle-dictation"), never a name in a text.
TEST(L10nCatalogue, NoTextShowsTheCodename)
{
    static const QRegularExpression codename(QStringLiteral("orvane(?! --)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression command(QStringLiteral("Orvane --|ORVANE --"));
    const QStringList found = shippedTextsWhere(
        [](const QString& text) { return codename.match(text).hasMatch() || command.match(text).hasMatch(); });
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// Vocari starts with a consonant: no language elides the word before it ("de Vocari",
// never "d’Vocari"), whichever apostrophe the translator typed.
TEST(L10nCatalogue, NoTextElidesBeforeTheProductName)
{
    static const QRegularExpression elided(QStringLiteral(R"(\p{L}\s*['’ʼ]\s*Vocari)"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList found = shippedTextsWhere([](const QString& text) { return elided.match(text).hasMatch(); });
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
