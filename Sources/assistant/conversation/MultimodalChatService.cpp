/*
 * Turns one assistant question, its earlier turns and their images into a single model call and
 * returns the answer text. The history images are first cut to a budget, then laid end to end with
 * the current screenshots so that one batch can shrink them and one background pass can read them.
 * From there on position is the link between an image and its turn: the turn groups, the prepared
 * images and the reads are walked with one cursor, so their order must stay the same. The input
 * list built from them feeds either the Responses call or the plain text call, and the prepared
 * files are removed afterwards.
 */
#include "assistant/conversation/MultimodalChatService.h"

#include "assistant/conversation/AssistantPromptAssembly.h"
#include "configuration/ConfigurationText.h"
#include "configuration/L10n.h"
#include "configuration/PromptLibrary.h"
#include "diagnostics/AppLogger.h"
#include "llm/client/LLMClientError.h"
#include "platform/BackgroundWork.h"
#include "screen/images/MultimodalImagePreprocessor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>
#include <stdexcept>

namespace {

// The key file path goes into the error with the home folder shortened to a tilde. Testing for
// home plus a slash keeps a sibling folder out: with home /home/ab, the path /home/abc/x stays as
// it is, while /home/ab/x becomes ~/x.
LLMClientError missingKey(const AppConfiguration& configuration)
{
    QString path = configuration.applicationSupportFolder() + QStringLiteral("/openai-api-key.txt");
    const QString home = QDir::homePath();
    if (path.startsWith(home + QLatin1Char('/')))
        path = QStringLiteral("~") + path.mid(home.size());
    return LLMClientError::missingAPIKey(configuration.requiresAccountBackend(), path);
}

// A prepared file read whole: its data URL, or why it could not be read.
struct ImageRead {
    // Set when the read succeeded. Otherwise either empty is true or error holds the reason for
    // the failed open.
    std::optional<QString> dataURL;
    bool empty = false;
    QString error;
};

// Gives one entry per image in the same order, failures included, because the caller finds the
// turn of a read by its position. Failures are returned, not thrown, since a lost history image is
// tolerated and a lost current one is not.
QList<ImageRead> readImages(const QList<MultimodalPreparedImage>& images)
{
    QList<ImageRead> reads;
    for (const MultimodalPreparedImage& image : images) {
        QFile file(image.requestURL.toLocalFile());
        if (!file.open(QIODevice::ReadOnly)) {
            reads.append(ImageRead {.error = file.errorString()});
            continue;
        }
        // readAll has no way to report an error, so a read that fails without yielding a byte also
        // ends up as empty.
        const QByteArray bytes = file.readAll();
        if (bytes.isEmpty()) {
            reads.append(ImageRead {.empty = true});
            continue;
        }
        reads.append(ImageRead {.dataURL = QStringLiteral("data:") + image.mimeType + QStringLiteral(";base64,")
                          + QString::fromLatin1(bytes.toBase64())});
    }
    return reads;
}

LLMResponsesContent textPart(const QString& text)
{
    return {.type = QStringLiteral("input_text"), .text = text};
}

LLMResponsesContent imagePart(const QString& dataURL)
{
    return {.type = QStringLiteral("input_image"), .image_url = dataURL};
}

// Names without their folders, which keeps local paths out of the log line.
QString fileNames(const QList<QUrl>& urls)
{
    QStringList names;
    for (const QUrl& url : urls)
        names.append(url.fileName());
    return names.join(QLatin1Char(','));
}

void logPreparation(const MultimodalImagePreparationBatch& batch, const QUuid& traceID)
{
    ORVANE_LOG(([&] {
        // A batch with no original bytes counts as ratio 1.0, which avoids a division by zero.
        // Otherwise 4000000 bytes cut to 1000000 is logged as 0.250.
        const double ratio = batch.originalByteCount() < 1
            ? 1.0
            : double(batch.requestByteCount()) / double(batch.originalByteCount());
        // The set drops repeated sizes and sorts by text, so the six that are logged are the first
        // in string order, not the first in the batch.
        std::set<QString> dimensions;
        for (const MultimodalPreparedImage& image : batch.images) {
            // An image lacking one of the four sizes adds nothing here; if that holds for the
            // whole batch, the line says unknown.
            if (image.originalWidth && image.originalHeight && image.requestWidth && image.requestHeight)
                dimensions.insert(QStringLiteral("%1x%2->%3x%4")
                                      .arg(*image.originalWidth)
                                      .arg(*image.originalHeight)
                                      .arg(*image.requestWidth)
                                      .arg(*image.requestHeight));
        }
        QStringList firstDimensions;
        for (const QString& dimension : dimensions) {
            if (firstDimensions.size() == 6)
                break;
            firstDimensions.append(dimension);
        }
        return QStringLiteral("aiChat imagePreparation completed trace=") + traceID.toString(QUuid::WithoutBraces).toUpper().left(8)
            + QStringLiteral(" images=%1 compressed=%2 reused=%3 fallback=%4 originalBytes=%5 requestBytes=%6")
                  .arg(batch.images.size())
                  .arg(batch.compressedCount())
                  .arg(batch.reusedCount())
                  .arg(batch.fallbackCount())
                  .arg(batch.originalByteCount())
                  .arg(batch.requestByteCount())
            + QStringLiteral(" ratio=") + QString::asprintf("%.3f", ratio)
            + QStringLiteral(" elapsedMs=%1 maxDimension=%2 jpegQuality=")
                  .arg(batch.elapsedMilliseconds)
                  .arg(MultimodalImagePreprocessor::defaultMaximumDimension)
            + QString::asprintf("%.2f", MultimodalImagePreprocessor::defaultJPEGQuality) + QStringLiteral(" dimensions=")
            + (firstDimensions.isEmpty() ? QStringLiteral("unknown") : firstDimensions.join(QLatin1Char(',')));
    }()));
}

} // namespace

namespace MultimodalChatService {

// Spends the two limits from the newest turn back to the oldest, and within a turn in the order of
// its paths. An image too big for the remaining bytes is skipped without ending the walk: after a
// newest image of 10 MiB, 6 MiB are left, so one of 8 MiB is skipped and an older one of 5 MiB
// still fits. Turns keep their place and text even when they lose their images.
LimitedHistory limitedHistoryTurns(const QList<AssistantConversationTurn>& turns)
{
    LimitedHistory result {.turns = turns};
    int imagesLeft = historyImageLimit;
    qint64 bytesLeft = historyByteLimit;
    for (qsizetype index = turns.size() - 1; index >= 0; --index) {
        QStringList kept;
        for (const QString& path : turns[index].existingImagePaths()) {
            const QFileInfo info(path);
            const bool sizeKnown = info.exists() && info.isFile();
            // A file whose size can't be read uses up one of the image slots but no bytes.
            const qint64 size = sizeKnown ? info.size() : 0;
            if (imagesLeft >= 1 && (!sizeKnown || size <= bytesLeft)) {
                kept.append(path);
                --imagesLeft;
                bytesLeft -= size;
            } else {
                ++result.skippedCount;
            }
        }
        result.turns[index].userImages = kept;
    }
    return result;
}

QCoro::Task<QString> answer(LLMCallContext llm, QString temporaryRoot, MultimodalAnswerRequest request)
{
    // Refers to the by-value parameter, which lives in the coroutine frame and so stays valid
    // across the awaits below.
    const AppConfiguration& configuration = llm.configuration;
    if (!ConfigurationText::usableCredential(configuration.openAIAPIKey(request.scene)))
        throw missingKey(configuration);

    const LimitedHistory limited = limitedHistoryTurns(request.historyTurns);
    // One group per limited turn, empty ones included, so that groups and limited.turns share
    // their index.
    QList<QList<QUrl>> groups;
    for (const AssistantConversationTurn& turn : limited.turns) {
        QList<QUrl> group;
        for (const QString& path : turn.existingImagePaths())
            group.append(QUrl::fromLocalFile(path));
        groups.append(group);
    }
    // Counted on the untrimmed request: the limited turns list only paths that were kept, so files
    // gone from disk would no longer show up there.
    qsizetype missing = 0;
    for (const AssistantConversationTurn& turn : request.historyTurns)
        missing += std::max<qsizetype>(0, turn.userImages.size() - turn.existingImagePaths().size());
    if (missing > 0 || limited.skippedCount > 0)
        ORVANE_LOG(QStringLiteral("assistant context historyImagesSkipped missing=%1 budget=%2").arg(missing).arg(limited.skippedCount));

    // History groups come first and the current screenshots last. With groups of 2, 0 and 1 images
    // and one screenshot, the turns own positions 0 to 1, none and 2, and the screenshot is at 3.
    QList<QUrl> flattened;
    for (const QList<QUrl>& group : groups)
        flattened.append(group);
    flattened.append(request.screenshotURLs);
    auto awaited = MultimodalImagePreprocessor::prepare(
        flattened, request.traceID, temporaryRoot, MultimodalImagePreprocessor::defaultMaximumDimension,
        MultimodalImagePreprocessor::defaultJPEGQuality, 4);
    const MultimodalImagePreparationBatch batch = co_await std::move(awaited);
    logPreparation(batch, request.traceID);

    // value_or evaluates its argument first, so the library prompt is looked up even when an
    // override is given. The user prompt below is built only when it has no override.
    const QString systemPrompt = request.systemPromptOverride.value_or(
        PromptLibrary::text(PromptLibrary::Key::assistantAnswerSystem, configuration));
    const QString userPrompt = request.userPromptOverride
        ? *request.userPromptOverride
        : AssistantPromptAssembly::buildAssistantUserPrompt(
              request.needFrame, request.contextPackage,
              AssistantPromptAssembly::aggregateJoinedPeoplePromptBlock(request.aggregateJoinedPeopleSessionSummary));

    const QList<MultimodalPreparedImage> prepared = batch.images;
    QList<ImageRead> reads;
    try {
        // The list is captured by value, so the background work holds its own copy and does not
        // reach into this coroutine.
        std::function<QList<ImageRead>()> work = [prepared] { return readImages(prepared); };
        auto awaited2 = runInBackground<QList<ImageRead>>(std::move(work));
        reads = co_await std::move(awaited2);
    } catch (...) {
        batch.cleanup();
        throw;
    }

    // Shared by the two loops below and never reset: the first leaves it at the first screenshot.
    qsizetype cursor = 0;
    QList<QList<LLMResponsesContent>> historyImages;
    for (const QList<QUrl>& group : groups) {
        QList<LLMResponsesContent> parts;
        // Both bounds matter: the group size ends the turn, and the size of reads stops the cursor
        // from running past the end when fewer images came back.
        for (qsizetype taken = 0; taken < group.size() && cursor < reads.size(); ++taken, ++cursor) {
            if (reads[cursor].dataURL)
                parts.append(imagePart(*reads[cursor].dataURL));
            else
                ORVANE_LOG(QStringLiteral("assistant context historyImageSkipped file=") + prepared[cursor].originalURL.fileName()
                           + QStringLiteral(" reason=unreadable"));
        }
        // Appended even when empty, so that the index still names the turn.
        historyImages.append(parts);
    }
    QList<LLMResponsesContent> currentImages;
    // Unlike the history, a current image that can't be read fails the whole answer, since the
    // question may be about that very image.
    for (qsizetype taken = 0; taken < request.screenshotURLs.size() && cursor < reads.size(); ++taken, ++cursor) {
        const ImageRead& read = reads[cursor];
        if (read.dataURL) {
            currentImages.append(imagePart(*read.dataURL));
            continue;
        }
        // This throw is outside the try blocks, so the prepared files have to be removed here
        // first.
        batch.cleanup();
        if (read.empty)
            throw LLMClientError::requestFailed(QStringLiteral(L10N_MARK("图片附件已失效，请重新添加后再发送。")));
        throw std::runtime_error(read.error.toStdString());
    }

    const QList<LLMResponsesInput> input = AssistantConversationInputBuilder::make(
        systemPrompt, userPrompt, limited.turns, historyImages, currentImages);

    // The image counts are those actually read while the file names are those requested, so
    // images=1 next to two names means one of them was unreadable.
    ORVANE_LOG(([&] {
        QStringList sequence {QStringLiteral("system")};
        QStringList summaries;
        for (qsizetype index = 0; index < limited.turns.size(); ++index) {
            const qsizetype images = index < historyImages.size() ? historyImages[index].size() : 0;
            sequence.append(QStringLiteral("history_user_%1[images=%2]").arg(index + 1).arg(images));
            const auto& answerText = limited.turns[index].assistantText;
            if (answerText && !answerText->trimmed().isEmpty())
                sequence.append(QStringLiteral("history_assistant_%1").arg(index + 1));
            summaries.append(QStringLiteral("history_%1{images=%2,files=%3}").arg(index + 1).arg(images).arg(fileNames(groups[index])));
        }
        sequence.append(QStringLiteral("current_user[images=%1]").arg(currentImages.size()));
        summaries.append(QStringLiteral("current{isCurrent=true,images=%1,files=%2}")
                             .arg(currentImages.size())
                             .arg(fileNames(request.screenshotURLs)));
        return QStringLiteral("assistant context imageOwnership=perTurn historyTurnCount=%1 currentTurnImageCount=%2 inputSequence=")
                   .arg(request.historyTurns.size())
                   .arg(currentImages.size())
            + sequence.join(QLatin1Char('>')) + QStringLiteral(" turns=") + summaries.join(QLatin1Char(';'));
    }()));

    QString text;
    try {
        // Decided by the images asked for, not by those read: if the history images all turn out
        // unreadable, the Responses call is still used.
        if (!flattened.isEmpty() || request.tools || request.reasoning) {
            LLMResponseCall call {
                .payload = {.model = request.model,
                            .input = input,
                            .maxOutputTokens = request.maxOutputTokens,
                            .tools = request.tools,
                            .toolChoice = request.toolChoice,
                            .reasoning = request.reasoning},
                .timeout = request.timeout,
                .streamingEnabled = request.streamingEnabled,
                .scene = request.scene,
                .traceID = request.traceID,
                .onDelta = request.onDelta,
            };
            auto awaited3 = LLMClient::response(llm, call);
            text = co_await std::move(awaited3);
        } else {
            QList<LLMConversationMessage> conversation;
            // Skips the system entry at the front and the current request at the end, which the
            // text request carries in fields of its own. For one answered turn the input has 4
            // entries, and indexes 1 and 2 go into the conversation.
            for (qsizetype index = 1; index + 1 < input.size(); ++index)
                conversation.append({input[index].role,
                                     input[index].content.isEmpty() ? QString() : input[index].content.first().text.value_or(QString())});
            LLMTextRequest textRequest {
                .systemPrompt = systemPrompt,
                .userPrompt = input.last().content.first().text.value_or(QString()),
                .timeout = request.timeout,
                .model = request.model,
                .maxOutputTokens = request.maxOutputTokens,
                .streamingEnabled = request.streamingEnabled,
                .conversation = conversation,
                .scene = request.scene,
                .traceID = request.traceID,
                .onDelta = request.onDelta,
            };
            auto awaited4 = LLMClient::textResponse(llm, textRequest);
            text = co_await std::move(awaited4);
        }
    } catch (...) {
        batch.cleanup();
        throw;
    }
    batch.cleanup();
    co_return text;
}

} // namespace MultimodalChatService

namespace AssistantConversationInputBuilder {

// Each user entry starts with its text part and images follow, an order the text request depends
// on when it takes the first part. Two turns of which one has a blank answer give 5 entries:
// system, two users, one assistant and the current user.
QList<LLMResponsesInput> make(const QString& systemPrompt, const QString& currentUserPrompt,
                              const QList<AssistantConversationTurn>& historyTurns,
                              const QList<QList<LLMResponsesContent>>& historyImages,
                              const QList<LLMResponsesContent>& currentImages)
{
    QList<LLMResponsesInput> input {{QStringLiteral("system"), {textPart(systemPrompt)}}};
    for (qsizetype index = 0; index < historyTurns.size(); ++index) {
        const AssistantConversationTurn& turn = historyTurns[index];
        // The label counts from 1 and tells the model that the images belong to this turn alone.
        // The number is filled in before the user text is added, so a %1 typed by the user is left
        // untouched.
        QList<LLMResponsesContent> user {
            textPart(QStringLiteral("历史第%1轮用户消息（图片仅属于这一轮，供历史参考）：\n").arg(index + 1) + turn.userText)};
        if (index < historyImages.size())
            user.append(historyImages[index]);
        input.append({QStringLiteral("user"), user});
        // A blank answer is left out, so two user entries can follow each other.
        if (turn.assistantText && !turn.assistantText->trimmed().isEmpty())
            input.append({QStringLiteral("assistant"), {textPart(*turn.assistantText)}});
    }
    QList<LLMResponsesContent> current {textPart(QStringLiteral("当前轮用户请求（仅以下图片属于当前轮）：\n") + currentUserPrompt)};
    current.append(currentImages);
    input.append({QStringLiteral("user"), current});
    return input;
}

} // namespace AssistantConversationInputBuilder
