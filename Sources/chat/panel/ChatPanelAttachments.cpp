/*
 * Feeds images from the clipboard, a file dialog or a screen capture into the model's list of
 * pending attachments. Each route asks canAdd first or again before adding, and ends in append,
 * which applies the count limit and resets the status line. The paste and capture routes are
 * coroutines, so after each wait they check that this object still exists. The picking flag in the
 * model keeps a dialog and a capture from overlapping. Paths in use are mirrored under a mutex for
 * readers elsewhere.
 */
#include "chat/panel/ChatPanelAttachments.h"

#include "chat/panel/ChatComposerTextEdit.h"
#include "chat/panel/ChatPanelController.h"
#include "chat/panel/ChatPanelWindow.h"
#include "chat/panel/ClipboardImages.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "platform/BackgroundPools.h"
#include "platform/BackgroundWork.h"
#include "platform/MainTimers.h"
#include "platform/Pasteboard.h"
#include "platform/RunningApplications.h"
#include "screen/CapturedScreenshot.h"
#include "screen/ScreenCaptureError.h"
#include "store/AssistantStore.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

namespace {

// Gives paths one spelling for comparison: "/a/./b.png" and "/a/b.png" become equal. The work is
// purely textual, so symbolic links are not resolved.
QString cleanedPath(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

// Lists each type once, in order of first appearance, for the log.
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

// Never the global pool: a big paste must not wait behind other work, nor hold it up.
QThreadPool& clipboardImageThreads()
{
    static QThreadPool* threads = [] {
        auto* created = new QThreadPool;
        // One thread makes pastes run one after another, so two large images are never decoded at
        // the same time.
        created->setMaxThreadCount(1);
        created->setObjectName(QStringLiteral("chat.clipboardImages"));
        BackgroundPools::enlist(*created);
        return created;
    }();
    return *threads;
}

} // namespace

ChatPanelAttachments::ChatPanelAttachments(ChatPanelController& owner)
    : m_owner(owner)
{
    // Any model change rebuilds the protected set, so code that alters the attachment lists need
    // not do it itself.
    connect(&model(), &ChatPanelModel::changed, this, &ChatPanelAttachments::updateProtectedPaths);
}

ChatPanelModel& ChatPanelAttachments::model() const
{
    return m_owner.model();
}

void ChatPanelAttachments::log(const QString& line) const
{
    m_owner.logger().log([&] { return line; });
}

// Not a pure test: a refusal also writes the reason to the status line. Callers that must stay
// silent have to check the conditions themselves, as paste does before its background work.
bool ChatPanelAttachments::canAdd()
{
    if (model().isSending()) {
        model().setStatus(QStringLiteral(L10N_MARK("请等待当前回答完成。")));
        log(QStringLiteral("aiChat attachment blocked reason=sending"));
        return false;
    }
    if (model().isPickingAttachment()) {
        model().setStatus(QStringLiteral(L10N_MARK("图片选择器正在打开。")));
        log(QStringLiteral("aiChat attachment blocked reason=pickerActive"));
        return false;
    }
    if (model().pendingAttachmentURLs().size() < ChatPanelController::maximumAttachmentCount)
        return true;
    model().setStatus(L10n::fill(QStringLiteral(L10N_MARK("最多添加 {0} 张图片。")), QString::number(ChatPanelController::maximumAttachmentCount)));
    return false;
}

// Skipped entries use up no place: with 2 places free, a missing file followed by two new images
// still adds both. Files already pending are recognised by their cleaned path. Whatever is left
// once the places run out is dropped.
void ChatPanelAttachments::append(const QList<QUrl>& urls, const QString& source)
{
    QList<QUrl> pending = model().pendingAttachmentURLs();
    QSet<QString> known;
    for (const QUrl& url : pending)
        known.insert(cleanedPath(url));
    qsizetype free = ChatPanelController::maximumAttachmentCount - pending.size();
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
    model().setPendingAttachmentURLs(pending);
    // The status is overwritten on both branches, so a caller with a message of its own must set
    // it after this call.
    if (pending.size() >= ChatPanelController::maximumAttachmentCount)
        model().setStatus(L10n::fill(QStringLiteral(L10N_MARK("已达到 {0} 张图片上限。")), QString::number(ChatPanelController::maximumAttachmentCount)));
    else
        model().setStatus(std::nullopt);
    log(QStringLiteral("aiChat attachmentAdd source=%1 added=%2 total=%3").arg(source).arg(added).arg(pending.size()));
}

// Takes the entry off the list only; the file stays on disk.
void ChatPanelAttachments::remove(const QUrl& url)
{
    QList<QUrl> pending = model().pendingAttachmentURLs();
    pending.removeIf([&](const QUrl& candidate) { return cleanedPath(candidate) == cleanedPath(url); });
    model().setPendingAttachmentURLs(pending);
    model().setStatus(std::nullopt);
    log(QStringLiteral("aiChat attachmentRemove remaining=%1").arg(pending.size()));
}

std::function<QSet<QString>()> ChatPanelAttachments::protectedPathsReader() const
{
    // Captures the pointer to the shared record instead of this, and returns a merged copy made
    // under the lock, so the caller can use the result without holding the mutex.
    return [paths = m_protectedPaths] {
        const QMutexLocker lock(&paths->mutex);
        return paths->current + paths->savedForUpdate;
    };
}

void ChatPanelAttachments::setSavedForUpdate(const QStringList& paths)
{
    const QMutexLocker lock(&m_protectedPaths->mutex);
    // Replaces the earlier list, so an empty argument lifts this protection. The paths from the
    // model are kept separately and are not affected.
    m_protectedPaths->savedForUpdate.clear();
    for (const QString& path : paths)
        m_protectedPaths->savedForUpdate.insert(QDir::cleanPath(path));
}

void ChatPanelAttachments::updateProtectedPaths()
{
    QSet<QString> current;
    for (const QUrl& url : model().pendingAttachmentURLs())
        current.insert(cleanedPath(url));
    for (const QUrl& url : model().transientAttachmentURLs())
        current.insert(cleanedPath(url));
    // The set is built before locking, so a reader waits only for the assignment.
    const QMutexLocker lock(&m_protectedPaths->mutex);
    m_protectedPaths->current = current;
}

// The result tells whether the paste was handled as images, not whether one was added: a refused
// or failed image paste also gives true. False lets pasteIntoComposer go on to plain text.
QCoro::Task<bool> ChatPanelAttachments::paste()
{
    if (!m_owner.services().pasteboard)
        co_return false;
    // This object can be destroyed during any wait below, so the pointer is checked after each one
    // before a member is touched.
    QPointer<ChatPanelAttachments> self(this);
    // Read off the main thread, with a deadline for an owner that does not answer, and nothing
    // larger than an image that can be attached.
    const PasteboardSnapshot snapshot = co_await m_owner.services().pasteboard->snapshotWithin(ClipboardImages::maximumFileBytes);
    if (!self)
        co_return false;
    const QString types = typesText(snapshot);
    // Decoding and encoding a big image takes long: one step on a worker thread. It stores
    // nothing when the add would be refused.
    const ChatPanelModel& state = model();
    const qsizetype pending = state.pendingAttachmentURLs().size();
    const bool mayAdd = !state.isSending() && !state.isPickingAttachment()
        && pending < ChatPanelController::maximumAttachmentCount;
    // A refusal gives a limit of 0, yet the work still runs, because its counts show whether the
    // clipboard held an image at all.
    const qsizetype limit = mayAdd ? ChatPanelController::maximumAttachmentCount - pending : 0;
    // Snapshot, folder and limit are captured by value, so the worker thread touches neither this
    // object nor the model.
    std::function<ClipboardImages::Pasted()> work = [snapshot, folder = m_owner.services().attachmentFolder, limit] {
        return ClipboardImages::paste(snapshot, folder, limit);
    };
    // Named before it is awaited: GCC 12 mishandles temporaries that live across a co_await.
    QCoro::Task<ClipboardImages::Pasted> pasting =
        runInBackground<ClipboardImages::Pasted>(std::move(work), clipboardImageThreads());
    const ClipboardImages::Pasted pasted = co_await std::move(pasting);
    if (!self) {
        // Nothing refers to the new files any more, so they are deleted here instead of being left
        // in the attachment folder.
        for (const QUrl& url : pasted.saved)
            QFile::remove(url.toLocalFile());
        co_return false;
    }
    // Comes before canAdd, so that pasting plain text while an answer is being sent does not show
    // a message about attachments.
    if (pasted.payloads == 0 && pasted.tooLarge == 0)
        co_return false;
    // Asked again because sending or picking may have begun during the background work. This time
    // a refusal is shown to the user.
    if (!canAdd()) {
        for (const QUrl& url : pasted.saved)
            QFile::remove(url.toLocalFile());
        log(QStringLiteral("aiChat attachmentPaste blocked types=") + types);
        co_return true;
    }
    for (const QString& error : pasted.errors)
        log(QStringLiteral("aiChat attachmentPaste saveFailed message=") + error);
    append(pasted.saved, QStringLiteral("clipboard"));
    model().incrementFocusToken();
    log(QStringLiteral("aiChat attachmentPaste completed types=%1 payloads=%2 saved=%3")
            .arg(types)
            .arg(pasted.payloads)
            .arg(pasted.saved.size()));
    if (pasted.tooLarge > 0)
        log(QStringLiteral("aiChat attachmentPaste tooLarge bytes=%1 limit=%2").arg(pasted.tooLarge).arg(ClipboardImages::maximumFileBytes));
    // Must follow append, which would otherwise replace this message. If at least one image was
    // saved, the status set by append stays.
    if (pasted.saved.isEmpty())
        model().setStatus(pasted.tooLarge > 0 ? ClipboardImages::tooLargeStatus(pasted.tooLarge)
                                              : QStringLiteral(L10N_MARK("无法读取剪贴板中的图片。")));
    co_return true;
}

// Images take precedence: text is read, in a second clipboard request, only when paste found no
// image.
QCoro::Task<> ChatPanelAttachments::pasteIntoComposer()
{
    QPointer<ChatPanelAttachments> self(this);
    const bool images = co_await paste();
    if (!self || images || !m_owner.services().pasteboard)
        co_return;
    const PasteboardSnapshot snapshot = co_await m_owner.services().pasteboard->snapshot();
    if (!self)
        co_return;
    const auto text = ClipboardImages::plainText(snapshot);
    // The composer is looked up after the last wait, so no pointer to it is held while the
    // coroutine is suspended.
    if (ChatComposerTextEdit* composer = m_owner.composer(); composer && text && !text->isEmpty()) {
        composer->insertPlainText(*text);
        // Brings the model's draft in line with the editor; a later synchronize then finds no
        // difference and does not overwrite the pasted text.
        model().setDraftText(composer->toPlainText());
    }
}

// Returns as soon as the dialog is open; the outcome is handled in the finished handler. The
// number of free places is taken now and stays valid because the picking flag makes canAdd refuse
// other additions in the meantime.
void ChatPanelAttachments::choose()
{
    if (!canAdd() || !m_owner.panel())
        return;
    const qsizetype free = ChatPanelController::maximumAttachmentCount - model().pendingAttachmentURLs().size();
    auto* dialog = new QFileDialog(m_owner.panel(), L10n::text(QStringLiteral(L10N_MARK("选择图片"))));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, L10n::text(QStringLiteral(L10N_MARK("添加"))));
    dialog->setMimeTypeFilters({QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp"),
                                QStringLiteral("image/gif")});
    dialog->setWindowModality(Qt::WindowModal);
    // Has to be cleared whichever way the dialog ends, or canAdd would refuse every later attempt.
    // The handler therefore does so first, before it looks at the result.
    model().setIsPickingAttachment(true);
    model().setStatus(QStringLiteral(L10N_MARK("正在打开图片选择器...")));
    m_owner.panel()->acceptFocus(true);
    m_owner.panel()->raise();
    m_owner.panel()->activateWindow();
    log(QStringLiteral("aiChat attachmentPicker open remaining=%1").arg(free));
    connect(dialog, &QFileDialog::finished, this, [this, dialog, free](int result) {
        model().setIsPickingAttachment(false);
        if (m_owner.panel())
            m_owner.panel()->raise();
        m_owner.focusPanelInput(QStringLiteral("attachmentPickerFinished"));
        if (result == QDialog::Accepted) {
            // The same limit as a pasted image; a file that is no image this program reads is left out.
            QList<QUrl> picked;
            for (const QUrl& url : dialog->selectedUrls()) {
                if (url.isLocalFile() && ClipboardImages::isAcceptableImageFile(url.toLocalFile()))
                    picked.append(url);
                else
                    log(QStringLiteral("aiChat attachmentPicker refused file=") + QFileInfo(url.toLocalFile()).fileName());
            }
            // Cut to the limit after filtering, so refused files cost no place: with 2 free,
            // picking one unreadable file and then A, B and C adds A and B.
            append(picked.mid(0, free), QStringLiteral("file"));
        } else {
            model().setStatus(std::nullopt);
            log(QStringLiteral("aiChat attachmentPicker cancelled"));
        }
        // Raised after a cancelled dialog too, so the composer is asked to take the caret back
        // either way.
        model().incrementFocusToken();
    });
    dialog->open();
}

// Clears the screen, waits for a region to be captured, then restores what was visible. Success,
// cancellation and failure all run through the same restoring steps at the end, so a new outcome
// must not return before them.
QCoro::Task<> ChatPanelAttachments::captureScreenshot(AssistantStore& store)
{
    if (m_owner.services().voiceInputRunning && m_owner.services().voiceInputRunning()) {
        model().setStatus(QStringLiteral(L10N_MARK("请先结束当前语音输入。")));
        co_return;
    }
    if (!canAdd() || !m_owner.services().captureRegion)
        co_return;
    m_owner.setCurrentStore(store);
    QPointer<ChatPanelAttachments> self(this);
    // The store may be destroyed during the waits, so after this point it is reached only through
    // the guard, not the reference.
    QPointer<AssistantStore> storeGuard(&store);
    // Both states are recorded before the panel is hidden, since visibility says nothing useful
    // afterwards. Both are false if the panel was not showing at all.
    const bool wasExpanded = m_owner.isVisible() && !model().isMinimized();
    const bool wasTab = m_owner.isVisible() && model().isMinimized();
    // Guarded pointers, because a window can be destroyed between being hidden and being shown
    // again.
    QList<QPointer<QWidget>> steppedAside;
    if (m_owner.services().applicationWindows) {
        // Our windows (the main window, a dialog) step aside; panels (the HUD, a toast) keep
        // to their own timing, so one that ends during the drag stays gone.
        for (QWidget* window : m_owner.services().applicationWindows()) {
            if (window && window->isVisible() && window != m_owner.panel() && window->windowType() != Qt::Tool)
                steppedAside.append(window);
        }
    }
    // Set before the first wait, so a second request arriving meanwhile is stopped by canAdd.
    // append does not test the flag and can still add the result.
    model().setIsPickingAttachment(true);
    model().setStatus(QStringLiteral(L10N_MARK("正在启动截图...")));
    auto lookingForTarget = m_owner.preferredExternalApplicationForAction();
    const std::optional<RunningApplication> target = co_await std::move(lookingForTarget);
    if (!self)
        co_return;
    log(QStringLiteral("aiChat attachmentCapture requested existing=%1 target=%2 bundle=%3")
            .arg(model().pendingAttachmentURLs().size())
            .arg(target ? target->localizedName.value_or(QStringLiteral("nil")) : QStringLiteral("nil"),
                 target ? target->bundleIdentifier.value_or(QStringLiteral("nil")) : QStringLiteral("nil")));
    // Suspends the coroutine without blocking the event loop, so a visible panel can still show
    // the starting message before it is hidden.
    co_await QCoro::sleepFor(std::chrono::milliseconds(140));
    if (!self)
        co_return;
    model().setStatus(QStringLiteral(L10N_MARK("拖动选择要截取的区域...")));
    // Paired with installKeyMonitorsIfNeeded near the end, which runs for each of the three
    // outcomes.
    m_owner.removeKeyMonitors();
    if (m_owner.panel())
        m_owner.panel()->hide();
    for (const QPointer<QWidget>& window : steppedAside) {
        if (window)
            window->hide();
    }
    // Only while it still runs; the capture then starts over it.
    if (target && m_owner.services().applications && !m_owner.services().applications->isTerminated(*target)
        && m_owner.services().activateApplication) {
        auto activating = m_owner.services().activateApplication(*target);
        const bool activated = co_await std::move(activating);
        if (!self)
            co_return;
        // The extra pause is spent only when another application was really brought forward.
        if (activated) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(160));
            if (!self)
                co_return;
        }
    }
    log(QStringLiteral("aiChat attachmentCapture begin"));
    std::optional<CapturedScreenshot> captured;
    std::optional<ScreenCaptureError> failure;
    QString failureText;
    QString failureDetail;
    // Results and errors are carried out of the try block in local variables, so that restoring
    // the windows is written once for all outcomes. The ScreenCaptureError itself is kept because
    // its kind separates a cancellation from a failure.
    try {
        captured = co_await m_owner.services().captureRegion(m_owner.services().attachmentFolder);
    } catch (const ScreenCaptureError& error) {
        failure = error;
        failureText = error.errorDescription();
        failureDetail = failureText;
    } catch (const std::exception& error) {
        // A screen facility's English detail goes to the log; the user reads our sentence.
        failureText = ScreenCaptureError::sentence(std::current_exception());
        failureDetail = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (captured) {
        // A panel that was hidden or minimized is shown so that the new attachment can be seen.
        // One that was expanded is brought back further down.
        if (!wasExpanded && storeGuard)
            m_owner.show(*storeGuard, QString(), false);
        append({QUrl::fromLocalFile(captured->filePath)}, QStringLiteral("screenshot"));
        const bool copied = m_owner.services().copyScreenshotToClipboard && m_owner.services().copyScreenshotToClipboard(*captured);
        // Set after append, which has just reset the status. A failed clipboard copy changes only
        // the message; the screenshot stays attached.
        model().setStatus(copied ? QStringLiteral(L10N_MARK("截图已添加并复制，可粘贴到其他 App。补充文字或语音后再发送。"))
                                 : QStringLiteral(L10N_MARK("截图已添加，但复制失败。补充文字或语音后再发送。")));
        m_owner.focusPanelInput(QStringLiteral("screenshotAttachmentReady"));
        log(QStringLiteral("aiChat attachmentCapture ready clipboard=%1 autoSend=false")
                .arg(copied ? QStringLiteral("true") : QStringLiteral("false")));
    } else if (failure && failure->kind() == ScreenCaptureError::Kind::captureCancelled) {
        // Cancelling is a choice, not an error, so the status is cleared and the store receives no
        // message.
        model().setStatus(std::nullopt);
        log(QStringLiteral("aiChat attachmentCapture cancelled"));
    } else {
        model().setStatus(failureText);
        if (storeGuard)
            storeGuard->setLastCaptureMessage(failureText);
        log(QStringLiteral("aiChat attachmentCapture failed message=") + failureDetail);
    }
    model().setIsPickingAttachment(false);
    m_owner.installKeyMonitorsIfNeeded();
    for (const QPointer<QWidget>& window : steppedAside) {
        if (window) {
            window->show();
            // Shown again but sent to the back, so that returning windows do not cover the panel
            // or the application being captured.
            window->lower();
        }
    }
    // Restores by earlier state: an expanded panel always returns, a tab returns here only without
    // a screenshot, since success has already shown the panel, and a panel that was hidden stays
    // hidden after a cancellation or failure.
    if (wasExpanded && m_owner.panel()) {
        m_owner.panel()->show();
        m_owner.panel()->raise();
        m_owner.focusPanelInput(QStringLiteral("attachmentCaptureFinished"));
    } else if (wasTab && !captured && m_owner.panel() && model().isMinimized()) {
        // Cancelled or failed from the tab: the tab comes back.
        m_owner.panel()->show();
        m_owner.panel()->raise();
    }
}
