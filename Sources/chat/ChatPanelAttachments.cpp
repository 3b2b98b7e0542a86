// The chat panel's images for the next message: up to four files, from the clipboard, a
// file dialog or a captured screen region.
#include "chat/ChatPanelController.h"

#include "chat/ChatPanelWindow.h"
#include "chat/ChatComposerTextEdit.h"
#include "configuration/L10n.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "platform/MainTimers.h"
#include "platform/Pasteboard.h"
#include "screen/CapturedScreenshot.h"
#include "screen/ScreenCaptureError.h"
#include "store/AssistantStore.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace {

// Gives the form in which attachment paths are compared: "/a/./b.png" and "/a/b.png" become equal.
// Symbolic links are not resolved, so a link and its target count as two files.
QString cleanedPath(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

// Lists each clipboard type once, in the order first seen, for the log lines of a paste.
QString typesText(const PasteboardSnapshot& snapshot)
{
    QStringList types;
    for (const PasteboardItem& item : snapshot.items) {
        for (const QString& type : item.types()) {
            if (!types.contains(type))
                types.append(type);
        }
    }
    return types.isEmpty() ? QStringLiteral("none") : types.join(QLatin1Char(','));
}

} // namespace

// Not a pure query: a refusal also sets the status that tells the user why, so callers can simply
// return. The order of the checks decides which reason is shown when several apply.
bool ChatPanelController::canAddAttachments()
{
    if (m_model.isSending()) {
        m_model.setStatus(QStringLiteral(L10N_MARK("请等待当前回答完成。")));
        log(QStringLiteral("aiChat attachment blocked reason=sending"));
        return false;
    }
    if (m_model.isPickingAttachment()) {
        m_model.setStatus(QStringLiteral(L10N_MARK("图片选择器正在打开。")));
        log(QStringLiteral("aiChat attachment blocked reason=pickerActive"));
        return false;
    }
    if (m_model.pendingAttachmentURLs().size() < maximumAttachmentCount)
        return true;
    m_model.setStatus(L10n::fill(QStringLiteral(L10N_MARK("最多添加 {0} 张图片。")), QString::number(maximumAttachmentCount)));
    return false;
}

// Takes over as many files as there are free places. URLs that are not local, paths that are not
// files and files that were already pending are passed over without using up a place. With a limit
// of four, two files pending and three given, one of them already pending, the other two are added
// and the total is four.
void ChatPanelController::appendAttachmentURLs(const QList<QUrl>& urls, const QString& source)
{
    QList<QUrl> pending = m_model.pendingAttachmentURLs();
    QSet<QString> known;
    for (const QUrl& url : pending)
        known.insert(cleanedPath(url));
    qsizetype free = maximumAttachmentCount - pending.size();
    int added = 0;
    for (const QUrl& url : urls) {
        if (free <= 0)
            break;
        if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile() || known.contains(cleanedPath(url)))
            continue;
        pending.append(url);
        --free;
        ++added;
    }
    m_model.setPendingAttachmentURLs(pending);
    // The status is overwritten on both branches, so a caller with a message of its own has to set
    // it after this call.
    if (pending.size() >= maximumAttachmentCount)
        m_model.setStatus(L10n::fill(QStringLiteral(L10N_MARK("已达到 {0} 张图片上限。")), QString::number(maximumAttachmentCount)));
    else
        m_model.setStatus(std::nullopt);
    log(QStringLiteral("aiChat attachmentAdd source=%1 added=%2 total=%3").arg(source).arg(added).arg(pending.size()));
}

void ChatPanelController::removeManualAttachment(const QUrl& url)
{
    QList<QUrl> pending = m_model.pendingAttachmentURLs();
    // Compared by cleaned path, so the entry is found even when the URL is spelled differently.
    pending.removeIf([&](const QUrl& candidate) { return cleanedPath(candidate) == cleanedPath(url); });
    m_model.setPendingAttachmentURLs(pending);
    m_model.setStatus(std::nullopt);
    log(QStringLiteral("aiChat attachmentRemove remaining=%1").arg(pending.size()));
}

QSet<QString> ChatPanelController::protectedAttachmentPaths() const
{
    return protectedAttachmentPathsReader()();
}

// The reader captures m_protectedPaths and not `this`, and locks on each call, so it returns the
// paths as they are at that moment: those in use now together with those kept for an update.
std::function<QSet<QString>()> ChatPanelController::protectedAttachmentPathsReader() const
{
    return [paths = m_protectedPaths] {
        const QMutexLocker lock(&paths->mutex);
        return paths->current + paths->savedForUpdate;
    };
}

void ChatPanelController::updateProtectedPaths()
{
    // The set is built before the lock is taken, so a reader waits no longer than one assignment.
    // `savedForUpdate` is left alone; the constructor fills it.
    QSet<QString> current;
    for (const QUrl& url : m_model.pendingAttachmentURLs())
        current.insert(cleanedPath(url));
    for (const QUrl& url : m_model.transientAttachmentURLs())
        current.insert(cleanedPath(url));
    const QMutexLocker lock(&m_protectedPaths->mutex);
    m_protectedPaths->current = current;
}

// The result says whether the clipboard held images, not whether they were attached. It is true
// even when adding is blocked or saving fails, which keeps pasteIntoComposer from pasting text in
// their place.
QCoro::Task<bool> ChatPanelController::pasteAttachments()
{
    if (!m_services.pasteboard)
        co_return false;
    QPointer<ChatPanelController> self(this);
    // Read off the main thread, with a deadline for an owner that does not answer.
    const PasteboardSnapshot snapshot = co_await m_services.pasteboard->snapshot();
    // The controller may have been destroyed during the wait, so this check has to come before any
    // use of a member.
    if (!self)
        co_return false;
    const QString types = typesText(snapshot);
    const QList<ClipboardImages::Payload> payloads = ClipboardImages::payloads(snapshot);
    if (payloads.isEmpty())
        co_return false;
    if (!canAddAttachments()) {
        log(QStringLiteral("aiChat attachmentPaste blocked types=") + types);
        co_return true;
    }
    // Bounds what is written to disk: with three of four places taken and three images on the
    // clipboard, only the first image is saved.
    const qsizetype free = maximumAttachmentCount - m_model.pendingAttachmentURLs().size();
    QList<QUrl> saved;
    for (qsizetype i = 0; i < payloads.size() && i < free; ++i) {
        QString error;
        if (const auto url = ClipboardImages::persist(payloads[i], m_services.attachmentFolder, &error))
            saved.append(*url);
        else
            log(QStringLiteral("aiChat attachmentPaste saveFailed message=") + error);
    }
    appendAttachmentURLs(saved, QStringLiteral("clipboard"));
    m_model.incrementFocusToken();
    log(QStringLiteral("aiChat attachmentPaste completed types=%1 payloads=%2 saved=%3")
            .arg(types)
            .arg(payloads.size())
            .arg(saved.size()));
    // Has to follow appendAttachmentURLs, which would replace this message with its own status.
    if (saved.isEmpty())
        m_model.setStatus(QStringLiteral(L10N_MARK("无法读取剪贴板中的图片。")));
    co_return true;
}

// Images take precedence: text is inserted only when pasteAttachments found none. The text comes
// from a second snapshot, so there are two waits, each followed by a check that the controller
// still exists.
QCoro::Task<> ChatPanelController::pasteIntoComposer()
{
    QPointer<ChatPanelController> self(this);
    const bool images = co_await pasteAttachments();
    if (!self || images || !m_services.pasteboard)
        co_return;
    const PasteboardSnapshot snapshot = co_await m_services.pasteboard->snapshot();
    if (!self)
        co_return;
    const auto text = ClipboardImages::plainText(snapshot);
    if (ChatComposerTextEdit* composer = this->composer(); composer && text && !text->isEmpty()) {
        composer->insertPlainText(*text);
        m_model.setDraftText(composer->toPlainText());
    }
}

// Returns as soon as the dialog is open; the rest happens in the `finished` handler. Until then
// the picking flag makes canAddAttachments refuse further pastes, pickers and captures.
void ChatPanelController::chooseManualAttachments()
{
    if (!canAddAttachments() || !m_panel)
        return;
    const qsizetype free = maximumAttachmentCount - m_model.pendingAttachmentURLs().size();
    auto* dialog = new QFileDialog(m_panel, L10n::text(QStringLiteral(L10N_MARK("选择图片"))));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, L10n::text(QStringLiteral(L10N_MARK("添加"))));
    dialog->setMimeTypeFilters({QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp"),
                                QStringLiteral("image/gif")});
    dialog->setWindowModality(Qt::WindowModal);
    m_model.setIsPickingAttachment(true);
    m_model.setStatus(QStringLiteral(L10N_MARK("正在打开图片选择器...")));
    m_panel->acceptFocus(true);
    m_panel->raise();
    m_panel->activateWindow();
    log(QStringLiteral("aiChat attachmentPicker open remaining=%1").arg(free));
    // With `this` as the context object, the handler is dropped if the controller is destroyed
    // while the dialog is open.
    connect(dialog, &QFileDialog::finished, this, [this, dialog, free](int result) {
        m_model.setIsPickingAttachment(false);
        if (m_panel)
            m_panel->raise();
        focusPanelInput(QStringLiteral("attachmentPickerFinished"));
        if (result == QDialog::Accepted) {
            // The selection is cut to the places that were free when the dialog opened;
            // appendAttachmentURLs then counts them again against the current list.
            appendAttachmentURLs(dialog->selectedUrls().mid(0, free), QStringLiteral("file"));
        } else {
            m_model.setStatus(std::nullopt);
            log(QStringLiteral("aiChat attachmentPicker cancelled"));
        }
        m_model.incrementFocusToken();
    });
    dialog->open();
}

// Clears our own windows off the screen, lets the user select a region, and brings the windows
// back with the image attached. After each wait the controller is checked again, since it may be
// gone by then.
QCoro::Task<> ChatPanelController::captureScreenshotAttachment(AssistantStore& store)
{
    if (m_services.voiceInputRunning && m_services.voiceInputRunning()) {
        m_model.setStatus(QStringLiteral(L10N_MARK("请先结束当前语音输入。")));
        co_return;
    }
    if (!canAddAttachments() || !m_services.captureRegion)
        co_return;
    m_currentStore = &store;
    QPointer<ChatPanelController> self(this);
    // The reference parameter could outlive its object across the waits below, so later steps go
    // through this guarded pointer.
    QPointer<AssistantStore> storeGuard(&store);
    // Recorded before the panel is hidden, because it decides at the end whether the panel is
    // shown again.
    const bool wasExpanded = m_isVisible && !m_model.isMinimized();
    QList<QPointer<QWidget>> steppedAside;
    if (m_services.applicationWindows) {
        for (QWidget* window : m_services.applicationWindows()) {
            // Only windows visible now are noted, so one that was already hidden is not opened
            // afterwards. The panel is left out because it is restored separately.
            if (window && window->isVisible() && window != m_panel)
                steppedAside.append(window);
        }
    }
    const std::optional<RunningApplication> target = preferredExternalApplicationForAction();
    // Blocks a second capture, the file picker and pasted images until the end of this method
    // resets it.
    m_model.setIsPickingAttachment(true);
    m_model.setStatus(QStringLiteral(L10N_MARK("正在启动截图...")));
    log(QStringLiteral("aiChat attachmentCapture requested existing=%1 target=%2 bundle=%3")
            .arg(m_model.pendingAttachmentURLs().size())
            .arg(target ? target->localizedName.value_or(QStringLiteral("nil")) : QStringLiteral("nil"),
                 target ? target->bundleIdentifier.value_or(QStringLiteral("nil")) : QStringLiteral("nil")));
    // The event loop runs during this pause, so the status set above can be painted before the
    // panel disappears.
    co_await QCoro::sleepFor(std::chrono::milliseconds(140));
    if (!self)
        co_return;
    m_model.setStatus(QStringLiteral(L10N_MARK("拖动选择要截取的区域...")));
    removeKeyMonitors();
    if (m_panel)
        m_panel->hide();
    for (const QPointer<QWidget>& window : steppedAside) {
        if (window)
            window->hide();
    }
    // Only while it still runs; the capture then starts over it.
    if (target && m_services.applications && !m_services.applications->isTerminated(*target)
        && m_services.activateApplication && m_services.activateApplication(*target)) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(160));
        if (!self)
            co_return;
    }
    log(QStringLiteral("aiChat attachmentCapture begin"));
    std::optional<CapturedScreenshot> captured;
    std::optional<ScreenCaptureError> failure;
    QString failureText;
    // A handler may not contain co_await, so the outcome is only recorded here and dealt with
    // below. The typed error is kept apart because its kind tells a cancelled capture from a
    // failed one.
    try {
        captured = co_await m_services.captureRegion(m_services.attachmentFolder);
    } catch (const ScreenCaptureError& error) {
        failure = error;
        failureText = error.errorDescription();
    } catch (const std::exception& error) {
        failureText = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (captured) {
        // Opens a panel that was hidden or minimised so the user sees the new image. It has to
        // come before the attachment is added and the status set, since show() may clear the
        // status.
        if (!wasExpanded && storeGuard)
            show(*storeGuard, QString(), false);
        appendAttachmentURLs({QUrl::fromLocalFile(captured->filePath)}, QStringLiteral("screenshot"));
        const bool copied = m_services.copyScreenshotToClipboard && m_services.copyScreenshotToClipboard(*captured);
        // Set after appendAttachmentURLs, which has just overwritten the status. A failed copy to
        // the clipboard does not undo the attachment.
        m_model.setStatus(copied ? QStringLiteral(L10N_MARK("截图已添加并复制，可粘贴到其他 App。补充文字或语音后再发送。"))
                                 : QStringLiteral(L10N_MARK("截图已添加，但复制失败。补充文字或语音后再发送。")));
        focusPanelInput(QStringLiteral("screenshotAttachmentReady"));
        log(QStringLiteral("aiChat attachmentCapture ready clipboard=%1 autoSend=false")
                .arg(copied ? QStringLiteral("true") : QStringLiteral("false")));
    } else if (failure && failure->kind() == ScreenCaptureError::Kind::captureCancelled) {
        m_model.setStatus(std::nullopt);
        log(QStringLiteral("aiChat attachmentCapture cancelled"));
    } else {
        m_model.setStatus(failureText);
        if (storeGuard)
            storeGuard->setLastCaptureMessage(failureText);
        log(QStringLiteral("aiChat attachmentCapture failed message=") + failureText);
    }
    m_model.setIsPickingAttachment(false);
    // The monitors were removed before the panel was hidden, so the selection could run without
    // them.
    installKeyMonitorsIfNeeded();
    for (const QPointer<QWidget>& window : steppedAside) {
        if (window) {
            window->show();
            // Lowered straight after being shown, so the returning windows do not cover the panel
            // or the application the user was working in.
            window->lower();
        }
    }
    if (wasExpanded && m_panel) {
        m_panel->show();
        m_panel->raise();
        focusPanelInput(QStringLiteral("attachmentCaptureFinished"));
    }
}
