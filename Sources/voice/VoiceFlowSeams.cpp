#include "voice/VoiceFlowSeams.h"

#include "diagnostics/AppLogger.h"
#include "platform/Pasteboard.h"

namespace {

// Takes the rectangle by value: the coroutine's frame then owns it and does not depend on the
// lambda that called it.
QCoro::Task<std::optional<QRectF>> rememberedAnchor(std::optional<QRectF> rect)
{
    co_return rect;
}

} // namespace

std::optional<OverlayAnchorProvider> VoiceTextInserter::makeOverlayAnchorProvider()
{
    // Read once here, so the provider repeats this rectangle even if the field moves later.
    const std::optional<QRectF> rect = overlayAnchorRect();
    return OverlayAnchorProvider([rect] { return rememberedAnchor(rect); });
}

QCoro::Task<bool> VoiceTextInserter::resolvedFocusedTextInput()
{
    co_return hasCapturedFocusedTextInput();
}

// Dictated text never reaches these lines: only its length.

QCoro::Task<> LoggingAssistantTurnSubmitter::submit(QString prompt, QList<QUrl> screenshotURLs, QString wakeSource)
{
    ORVANE_LOG(QStringLiteral("assistantTurn unavailable wakeSource=") + wakeSource + QStringLiteral(" promptLength=")
        + QString::number(prompt.size()) + QStringLiteral(" screenshots=") + QString::number(screenshotURLs.size()));
    co_return;
}

QCoro::Task<bool> NoAssistantScreenshots::adoptPendingScreenshotSession(int, IsCurrent)
{
    co_return false;
}

QCoro::Task<> NoAssistantScreenshots::requestScreenshotVoiceInput(std::optional<qint64>, IsCurrent)
{
    co_return;
}

QCoro::Task<QList<QUrl>> NoAssistantScreenshots::finalizeCurrentInputScreenshotURLs(int)
{
    co_return QList<QUrl>();
}

QCoro::Task<> ClipboardOnlyInserter::captureTargetApp(bool)
{
    co_return;
}

TargetInsertionResult ClipboardOnlyInserter::insert(
    const QString& text, bool, CorrectionHandler, ObservationFinishedHandler, CompletionHandler)
{
    if (text.trimmed().isEmpty())
        return TargetInsertionResult::make(TargetInsertionResult::Kind::emptyText);
    PasteboardItem item;
    item.setData(QStringLiteral("text/plain"), text.toUtf8());
    // Without a written clipboard there is nothing to paste from, hence blocked; a successful
    // write still reports noTargetApp, which asks for a manual paste.
    if (!m_pasteboard || !m_pasteboard->writeItem(item))
        return TargetInsertionResult::blocked(InsertionReason::clipboardUnavailable);
    return TargetInsertionResult::make(TargetInsertionResult::Kind::noTargetApp);
}
