/*
 * Drives the ways an image gets into the chat panel's composer, by paste, picked file, appended
 * URL or region capture, and checks what survives an app update. The tests act on a
 * ChatPanelController and then read its model, the files on disk and the log. Clipboard content
 * goes in through pasteboard.restore(), and the paste and capture tasks are run to their end with
 * awaitValue(). Region captures are replaced by small coroutines that throw or write a tiny PNG,
 * so each outcome can be chosen per case. Update tests pass state from one controller to the next
 * through the same userDefaults.
 */
#include "ChatPanelFixture.h"

#include "chat/panel/ClipboardImages.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "screen/CapturedScreenshot.h"
#include "screen/ScreenCaptureError.h"
#include "support/AwaitTask.h"

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QTest>

namespace {

// Encodes a plain 4 by 3 image in memory; the paste test decodes what was stored and expects that
// size back. Formats other than Qt's built-in ones, such as TIFF, need their image plugin, and
// without a writer the returned array stays empty.
QByteArray encoded(const char* format, QColor color = Qt::red)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Builds one clipboard item that offers its content under several types, added in the order
// written. That order lets a case put a less preferred type first, such as TIFF ahead of PNG.
PasteboardItem itemWith(std::initializer_list<std::pair<QString, QByteArray>> offers)
{
    PasteboardItem item;
    for (const auto& [type, data] : offers)
        item.setData(type, data);
    return item;
}

// Adds the two helpers that keep a test's source images apart from the files a paste writes: one
// creates sources, the other lists results by their name pattern.
class ChatPanelAttachments : public ChatPanelFixture {
protected:
    // An image file of the test's own.
    QString imageFile(const QString& name)
    {
        // The names the tests pass here, such as a.png, do not match the pattern in savedFiles(),
        // so source images are not counted as pasted ones. The folder is created on demand, and a
        // second call with the same name rewrites the same file.
        const QString folder = root.orvaneFolder() + QStringLiteral("/files");
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(encoded("PNG"));
        return path;
    }

    // Lists by name pattern, so other content of the folder does not count. A folder that does not
    // exist yet gives an empty list, which makes the count usable before the first paste.
    QStringList savedFiles() const
    {
        return QDir(attachmentFolder()).entryList({QStringLiteral("pasted-image-*.png")}, QDir::Files);
    }
};

// Checks the choice of payload alone, without a panel: files come before image data, PNG before
// TIFF, and a file named twice counts once.
TEST_F(ChatPanelAttachments, ClipboardPayloadsFollowTheirOrder)
{
    const QString a = imageFile(QStringLiteral("a.png"));
    const QString b = imageFile(QStringLiteral("b.png"));
    const QByteArray png = encoded("PNG");
    const QByteArray tiff = encoded("TIFF", Qt::blue);
    using Payload = ClipboardImages::Payload;
    // A payload is either a file URL or raw image bytes; an empty expected list means the
    // clipboard holds nothing that can be attached.
    struct Case {
        const char* name;
        QList<PasteboardItem> items;
        QList<Payload> expected;
    };
    // In the second case the other spelling is files/../files/a.png, listed after the "copy" line
    // of the GNOME type. Both spellings lead to the same file, so one payload is expected and not
    // two. In the undecodable case a good TIFF lies beside the broken PNG and still must not be
    // used, since the type is chosen before its data is tested.
    const Case cases[] = {
        {"two files", {itemWith({{QStringLiteral("text/uri-list"),
                                  QUrl::fromLocalFile(a).toEncoded() + "\r\n" + QUrl::fromLocalFile(b).toEncoded()}})},
         {{QUrl::fromLocalFile(a)}, {QUrl::fromLocalFile(b)}}},
        {"one file in two spellings and both lists",
         {itemWith({{QStringLiteral("text/uri-list"), QUrl::fromLocalFile(a).toEncoded()},
                    {QStringLiteral("x-special/gnome-copied-files"),
                     "copy\n" + QUrl::fromLocalFile(QFileInfo(a).path() + QStringLiteral("/../files/a.png")).toEncoded()}})},
         {{QUrl::fromLocalFile(a)}}},
        {"a file beats data", {itemWith({{QStringLiteral("text/uri-list"), QUrl::fromLocalFile(a).toEncoded()},
                                         {QStringLiteral("image/png"), png}})},
         {{QUrl::fromLocalFile(a)}}},
        {"TIFF and PNG read as PNG", {itemWith({{QStringLiteral("image/tiff"), tiff}, {QStringLiteral("image/png"), png}})},
         {{png}}},
        {"another image type", {itemWith({{QStringLiteral("image/bmp"), encoded("BMP")}})}, {{encoded("BMP")}}},
        {"undecodable data gives nothing, no other type tried",
         {itemWith({{QStringLiteral("image/png"), QByteArray("not an image")}, {QStringLiteral("image/tiff"), tiff}})}, {}},
        {"a missing file and text", {itemWith({{QStringLiteral("text/uri-list"), "file:///nonexistent/x.png"},
                                               {QStringLiteral("text/plain"), "hello"}})}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A snapshot per case, so no item of an earlier case can add a payload to this one.
        PasteboardSnapshot snapshot;
        snapshot.items = c.items;
        EXPECT_EQ(ClipboardImages::payloads(snapshot), c.expected);
    }
}

// Three files are attached and two images pasted: 3 + 2 would be 5, so the first image takes the
// fourth place and the second is dropped without being written to disk.
TEST_F(ChatPanelAttachments, PastingPastTheLimitAddsUpToFourAndIsStillTaken)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    panel.appendAttachmentURLs({QUrl::fromLocalFile(imageFile(QStringLiteral("1.png"))),
                                QUrl::fromLocalFile(imageFile(QStringLiteral("2.png"))),
                                QUrl::fromLocalFile(imageFile(QStringLiteral("3.png")))},
                               QStringLiteral("file"));
    // Two separate items, not one item with two types: types within one item are alternatives and
    // would give a single payload.
    PasteboardItem first = itemWith({{QStringLiteral("image/png"), encoded("PNG")}});
    PasteboardItem second = itemWith({{QStringLiteral("image/jpeg"), encoded("JPEG")}});
    pasteboard.restore({{first, second}});
    // True means the paste was taken as an image paste, even though one of the two images found no
    // room.
    EXPECT_TRUE(awaitValue(panel.pasteAttachments()));
    ASSERT_EQ(panel.model().pendingAttachmentURLs().size(), 4);
    // One file for two payloads shows that the limit is applied before saving, so no orphan is
    // left in the attachment folder.
    ASSERT_EQ(savedFiles().size(), 1);
    const QString saved = panel.model().pendingAttachmentURLs().last().toLocalFile();
    EXPECT_TRUE(QFileInfo(saved).fileName().startsWith(QStringLiteral("pasted-image-")));
    // For a file owned by the current user Qt reports the owner bits a second time as user bits,
    // so mode 0600 reads as these four flags. An exact comparison also rules out group and other
    // access.
    EXPECT_EQ(QFileInfo(saved).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Group and others must not be able to list the folder either; the mask picks out just those
    // two read bits.
    EXPECT_EQ(QFileInfo(attachmentFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_FALSE(QImage(saved).isNull());
    // The panel was filled by this paste, so the text says the limit has been reached. The next
    // paste, which starts with a full panel, gets a different text.
    EXPECT_EQ(panel.model().status(), QStringLiteral("已达到 4 张图片上限。"));
    // The log line keeps both counts, payloads=2 found and saved=1 stored, with the types in
    // clipboard order.
    EXPECT_EQ(log.linesWith(QStringLiteral("attachmentPaste completed types=image/png,image/jpeg payloads=2 saved=1")).size(), 1);

    // The clipboard still holds both images. With four attached nothing is added or written, yet
    // the result stays true, so the composer does not go on to paste text.
    EXPECT_TRUE(awaitValue(panel.pasteAttachments()));
    EXPECT_EQ(panel.model().status(), QStringLiteral("最多添加 4 张图片。"));
    EXPECT_EQ(savedFiles().size(), 1);
}

// Read, tested and stored in one step off the main thread: a PNG is kept byte for byte,
// anything else is stored as a PNG, and an image past the size limit is not attached: the
// panel says how large it is and what can be attached.
TEST_F(ChatPanelAttachments, PastedImagesAreStoredAsPngOnceAndWithinTheLimit)
{
    // Serves both as the PNG to paste and as the valid start of the two oversized images.
    const QByteArray png = encoded("PNG");
    QByteArray oversized = png;
    // Grows the array to 43 × 1048576 = 45088768 bytes. The valid PNG stays at the front, so it is
    // the size and not the content that gets the image refused.
    oversized.resize(qsizetype(43) << 20);
    const QString bigFile = root.orvaneFolder() + QStringLiteral("/files/big.png");
    {
        QDir().mkpath(QFileInfo(bigFile).path());
        // The inner scope closes the file before any case runs, so the paste sees its final
        // length.
        QFile file(bigFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
        // One byte over is the smallest size that must be refused. The message then reads 17 MB
        // against a limit of 16 MB, so the size is rounded up; rounding down would tell the user
        // that a 16 MB image exceeds 16 MB.
        ASSERT_TRUE(file.resize(ClipboardImages::maximumFileBytes + 1));
    }
    struct Case {
        const char* name;
        QString type;
        QByteArray bytes;
        // Whether the image ends up attached; when false, the status is compared and the checks on
        // the stored file are skipped.
        bool added;
        // True when the stored bytes equal the pasted ones. It is read for added images alone, so
        // its value in the refused cases has no effect.
        bool keptAsItCame;
        QString status; // empty: none
    };
    const Case cases[] = {
        {"PNG", QStringLiteral("image/png"), png, true, true, {}},
        {"JPEG", QStringLiteral("image/jpeg"), encoded("JPEG"), true, false, {}},
        {"a 43 MB PNG", QStringLiteral("image/png"), oversized, false, false,
         QStringLiteral("剪贴板中的图片有 43 MB，可以添加的图片最大为 16 MB。")},
        {"a copied file just past the limit", QStringLiteral("text/uri-list"), QUrl::fromLocalFile(bigFile).toEncoded(), false,
         false, QStringLiteral("剪贴板中的图片有 17 MB，可以添加的图片最大为 16 MB。")},
    };
    ChatPanelController& panel = controller();
    panel.show(*store);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The panel is shared by all cases. Without clearing the attachments and the status, the
        // count of one and the message could come from the case before.
        panel.model().setPendingAttachmentURLs({});
        panel.model().setStatus(std::nullopt);
        pasteboard.restore({{itemWith({{c.type, c.bytes}})}});
        // Files stored by earlier cases stay in the folder, so a refusal is checked against this
        // count and not against zero.
        const qsizetype before = savedFiles().size();
        EXPECT_TRUE(awaitValue(panel.pasteAttachments())) << "an image: the composer pastes no text";
        ASSERT_EQ(panel.model().pendingAttachmentURLs().size(), c.added ? 1 : 0);
        if (!c.added) {
            // A refused image must leave a message and no file behind.
            EXPECT_EQ(panel.model().status(), c.status);
            EXPECT_EQ(savedFiles().size(), before);
            continue;
        }
        QFile saved(panel.model().pendingAttachmentURLs().first().toLocalFile());
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray stored = saved.readAll();
        // The PNG must come back byte for byte, the JPEG must not, since it is converted.
        // Comparing with the flag covers both directions in one line.
        EXPECT_EQ(stored == c.bytes, c.keptAsItCame);
        // The hex escape ends at the P, which is not a hex digit, so the literal is the byte 0x89
        // followed by PNG. It proves that the JPEG case was really re-encoded and not just
        // renamed.
        EXPECT_TRUE(stored.startsWith("\x89PNG"));
        // Decoding the stored bytes shows that the file is whole, beyond its first four bytes.
        EXPECT_EQ(QImage::fromData(stored).size(), QSize(4, 3));
    }
}

// The check for picked files looks at content and size; a name ending in .png is not enough.
TEST_F(ChatPanelAttachments, PickedFilesMustBeImagesWithinTheLimit)
{
    // Called first because it also creates the files folder, which the two blocks below open files
    // in without creating it themselves.
    const QString image = imageFile(QStringLiteral("fine.png"));
    const QString big = root.orvaneFolder() + QStringLiteral("/files/big.png");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encoded("PNG"));
        // A real PNG at its start, one byte over the limit, so size is the one reason to refuse
        // it.
        ASSERT_TRUE(file.resize(ClipboardImages::maximumFileBytes + 1));
    }
    const QString text = root.orvaneFolder() + QStringLiteral("/files/notes.png");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Plain text under an image name: an extension check would accept it, reading the content
        // does not.
        file.write("plain words");
    }
    struct Case {
        const char* name;
        QString path;
        bool acceptable;
    };
    // The missing path has no file behind it and must give a plain false like the other refusals.
    const Case cases[] = {
        {"an image", image, true},
        {"past the limit", big, false},
        {"text named .png", text, false},
        {"missing", root.orvaneFolder() + QStringLiteral("/files/gone.png"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClipboardImages::isAcceptableImageFile(c.path), c.acceptable);
    }
}

// The picker is modal over the panel: its Escape closes it, never the panel under it, and
// the global monitor's twin of that press is dropped too.
TEST_F(ChatPanelAttachments, EscapeInThePickerClosesOnlyThePicker)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    panel.chooseManualAttachments();
    // Lets the queued events run so that the dialog is up before it is looked for.
    QCoreApplication::processEvents();
    // The dialog is found as a child of the panel's window. The guarded pointer turns null if
    // closing deletes it, which is why the check further down accepts either a null pointer or a
    // hidden dialog.
    QPointer<QFileDialog> picker = panel.panel()->findChild<QFileDialog*>();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(picker->isVisible());
    // The key press below is sent to the native window, which exists once the dialog has been
    // shown.
    ASSERT_TRUE(picker->windowHandle());
    // One press of Escape arrives twice: here from the global monitor, then as a key event in the
    // picker's own window. Were the first passed on to the panel, it would collapse under the open
    // picker.
    escape->pressEscape();
    QTest::keyClick(picker->windowHandle(), Qt::Key_Escape);
    // Gives deferred handling of either press time to run, so a late dismissal of the panel would
    // be caught below.
    advance(ms(200));
    EXPECT_TRUE(!picker || !picker->isVisible());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.model().isMinimized());
    // The picking flag has to fall on cancel as well; while it is set, further attachments are
    // refused.
    EXPECT_FALSE(panel.model().isPickingAttachment());
    EXPECT_EQ(log.linesWith(QStringLiteral("aiChat attachmentPicker cancelled")).size(), 1);
    EXPECT_TRUE(log.linesWith(QStringLiteral("aiChatPanel dismiss")).isEmpty());
}

// False from pasteAttachments() is the sign that the clipboard holds no image, and
// pasteIntoComposer() then puts the text into the draft.
TEST_F(ChatPanelAttachments, TextIsNotAnImagePasteAndGoesIntoTheComposer)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    pasteboard.restore({{Pasteboard::textItem(QStringLiteral("plain words"))}});
    EXPECT_FALSE(awaitValue(panel.pasteAttachments()));
    awaitValue(panel.pasteIntoComposer());
    EXPECT_EQ(panel.model().draftText(), QStringLiteral("plain words"));
    EXPECT_TRUE(panel.model().pendingAttachmentURLs().isEmpty());
}

// A refused image paste still returns true: the clipboard holds an image, so it must not fall
// through to a text paste. The user learns the reason from the status.
TEST_F(ChatPanelAttachments, RefusalsSayWhy)
{
    ChatPanelController& panel = controller();
    panel.model().setIsSending(true);
    pasteboard.restore({{itemWith({{QStringLiteral("image/png"), encoded("PNG")}})}});
    EXPECT_TRUE(awaitValue(panel.pasteAttachments()));
    EXPECT_EQ(panel.model().status(), QStringLiteral("请等待当前回答完成。"));
    EXPECT_TRUE(panel.model().pendingAttachmentURLs().isEmpty());
    // Sending is switched off first, leaving the open picker as the one reason to refuse.
    panel.model().setIsSending(false);
    panel.model().setIsPickingAttachment(true);
    // The query has a side effect: besides returning false it sets the status that the next line
    // reads.
    EXPECT_FALSE(panel.canAddAttachments());
    EXPECT_EQ(panel.model().status(), QStringLiteral("图片选择器正在打开。"));
}

// Attachments are compared by the file they lead to, not by the spelling of their URL, and the
// list does not own the files it names.
TEST_F(ChatPanelAttachments, RemovingKeepsTheFileAndAddingSkipsKnownAndMissingFiles)
{
    ChatPanelController& panel = controller();
    const QString a = imageFile(QStringLiteral("a.png"));
    // The second URL names a file that was not created, so it is skipped while its neighbour is
    // added.
    panel.appendAttachmentURLs({QUrl::fromLocalFile(a), QUrl::fromLocalFile(a + QStringLiteral(".gone"))},
                               QStringLiteral("file"));
    // The path files/./a.png is the attached file again. It must neither add a second entry nor
    // change the spelling of the first.
    panel.appendAttachmentURLs({QUrl::fromLocalFile(QFileInfo(a).path() + QStringLiteral("/./a.png"))},
                               QStringLiteral("file"));
    EXPECT_EQ(panel.model().pendingAttachmentURLs(), QList<QUrl>{QUrl::fromLocalFile(a)});
    panel.removeManualAttachment(QUrl::fromLocalFile(a));
    EXPECT_TRUE(panel.model().pendingAttachmentURLs().isEmpty());
    // Removing takes the entry off the list; the user's own file must stay on disk.
    EXPECT_TRUE(QFileInfo::exists(a));
}

// The saved state can outlive the files it names, so a path that has gone by the time of the
// restore is left out and the rest still comes back.
TEST_F(ChatPanelAttachments, RestoreAfterUpdateDropsADeletedFile)
{
    const QString kept = imageFile(QStringLiteral("kept.png"));
    const QString deleted = imageFile(QStringLiteral("deleted.png"));
    {
        ChatPanelController& panel = controller();
        panel.show(*store, QStringLiteral("draft"));
        panel.appendAttachmentURLs({QUrl::fromLocalFile(kept), QUrl::fromLocalFile(deleted)}, QStringLiteral("file"));
        // Writes the draft and both attachments to the userDefaults, from which the second
        // controller reads them.
        panel.saveForAppUpdate();
    }
    // Deleted after the save and before the restore, so the record names a file that no longer
    // exists.
    QFile::remove(deleted);
    // Built on the same userDefaults, which is how the draft and the attachment list reach it;
    // nothing else hands them over.
    ChatPanelController relaunched({.screens = screens, .timers = &timers,
                                    .defaults = root.services().userDefaults.get(), .logger = &log.logger()});
    relaunched.restoreAfterAppUpdate(*store);
    EXPECT_TRUE(relaunched.isVisible());
    EXPECT_EQ(relaunched.model().draftText(), QStringLiteral("draft"));
    EXPECT_EQ(relaunched.model().pendingAttachmentURLs(), QList<QUrl>{QUrl::fromLocalFile(kept)});
}

TEST_F(ChatPanelAttachments, AnUpdateBringsThePanelBackInTheFormItHad)
{
    // The three forms a panel can have when the update starts; the enum value is also what the
    // trace prints.
    enum class Form { hidden, tab, expanded };
    const Form forms[] = {Form::hidden, Form::tab, Form::expanded};
    for (const Form form : forms) {
        SCOPED_TRACE(int(form));
        const QString kept = imageFile(QStringLiteral("kept.png"));
        {
            // Lives in its own scope, so it is destroyed before the next controller is built, as
            // at a real restart.
            ChatPanelController before({.screens = screens, .timers = &timers,
                                        .defaults = root.services().userDefaults.get(), .logger = &log.logger()});
            // For the hidden form neither branch runs: the attachment is added to a panel that has
            // not been shown, and it must be saved all the same.
            if (form == Form::tab)
                before.ensureLauncher(*store);
            else if (form == Form::expanded)
                before.show(*store);
            before.appendAttachmentURLs({QUrl::fromLocalFile(kept)}, QStringLiteral("file"));
            before.saveForAppUpdate();
        }
        // Known before any panel exists, for the launch's prune.
        EXPECT_EQ(ChatPanelController::pathsKeptForUpdate(*root.services().userDefaults),
                  QSet<QString> {QDir::cleanPath(kept)});
        ChatPanelController after({.screens = screens, .timers = &timers,
                                   .defaults = root.services().userDefaults.get(), .logger = &log.logger()});
        after.restoreAfterAppUpdate(*store);
        // A panel that was hidden must stay hidden; the update must not make it pop up.
        EXPECT_EQ(after.isVisible(), form != Form::hidden);
        // The window is looked at just for the shown forms, since a panel that stays hidden need
        // not have one.
        if (form != Form::hidden) {
            EXPECT_TRUE(after.panel()->isVisible());
            EXPECT_EQ(after.model().isMinimized(), form == Form::tab);
        }
        // The restore uses up the record. Left in place, it would go on protecting files that the
        // panel no longer holds, and the next round of this loop would not start clean.
        EXPECT_TRUE(ChatPanelController::pathsKeptForUpdate(*root.services().userDefaults).isEmpty());
    }
}

// The prune reads the protected paths on its own thread at any moment: through the whole
// restore, the kept file is protected, until the panel holds it again.
TEST_F(ChatPanelAttachments, TheFilesKeptForAnUpdateStayProtectedThroughTheRestore)
{
    const QString kept = imageFile(QStringLiteral("kept.png"));
    {
        ChatPanelController before({.screens = screens, .timers = &timers,
                                    .defaults = root.services().userDefaults.get(), .logger = &log.logger()});
        before.show(*store, QStringLiteral("draft"));
        before.appendAttachmentURLs({QUrl::fromLocalFile(kept)}, QStringLiteral("file"));
        before.saveForAppUpdate();
    }
    ChatPanelController after({.screens = screens, .timers = &timers,
                               .defaults = root.services().userDefaults.get(), .logger = &log.logger()});
    // Taken before the restore and used throughout: the same reader has to answer first from the
    // saved record and later from the panel's own list.
    const std::function<QSet<QString>()> prune = after.protectedAttachmentPathsReader();
    EXPECT_TRUE(prune().contains(QDir::cleanPath(kept))) << "before the restore";
    // Counts how often the handler ran, since its checks would prove nothing if the signal had not
    // fired.
    int looks = 0;
    // Each change of the model during the restore becomes a moment at which the protected paths
    // are read. Clearing the saved record before the attachments are set would show here as an
    // empty set.
    const QMetaObject::Connection watch = QObject::connect(&after.model(), &ChatPanelModel::changed, &after.model(), [&] {
        ++looks;
        EXPECT_TRUE(prune().contains(QDir::cleanPath(kept))) << "during the restore, look " << looks;
    });
    after.restoreAfterAppUpdate(*store);
    // Must come before the removal below, which empties the set rightly; the handler would report
    // that change as a failure.
    QObject::disconnect(watch);
    // More than one look means the restore was observed at several steps and not just at its end.
    EXPECT_GT(looks, 1);
    // An exact comparison: the path is listed once and nothing else is protected with it.
    EXPECT_EQ(prune(), QSet<QString> {QDir::cleanPath(kept)}) << "the panel's own, now";
    after.removeManualAttachment(QUrl::fromLocalFile(kept));
    EXPECT_TRUE(prune().isEmpty()) << "no longer kept once the user removes it";
}

// The co_return after the throw is not reached, but it makes this function a coroutine. Without it
// the exception would leave the call itself instead of coming out of the awaited task.
QCoro::Task<CapturedScreenshot> cancelledCapture(QString)
{
    throw ScreenCaptureError(ScreenCaptureError::Kind::captureCancelled);
    co_return CapturedScreenshot {};
}

// Stands in for a capture that succeeds: it writes a real PNG, so the path it reports leads to a
// file that can be attached. The folder is taken by value because a coroutine keeps its parameters
// in its own frame, where a reference could outlive the caller's string.
QCoro::Task<CapturedScreenshot> capturedInto(QString folder)
{
    CapturedScreenshot shot;
    shot.filePath = folder + QStringLiteral("/region.png");
    QDir().mkpath(folder);
    QFile file(shot.filePath);
    file.open(QIODevice::WriteOnly);
    file.write(encoded("PNG"));
    co_return shot;
}

TEST_F(ChatPanelAttachments, RegionCaptureCancelledOrTaken)
{
    // Both outcomes run through the same checks: whatever was put aside or blocked for the capture
    // must be undone after a cancel too.
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled);
        QWidget mainWindow;
        mainWindow.show();
        // Written inside the capture callback and checked after it; starting at false, it also
        // fails the test if the callback is not called.
        bool blockedDuringCapture = false;
        ChatPanelController panel({
            .screens = screens,
            .timers = &timers,
            .logger = &log.logger(),
            .setPreparationBlocked = [&](bool blocked) { preparationBlocked = blocked; },
            .attachmentFolder = attachmentFolder(),
            .captureRegion = [&](QString folder) {
                // Both conditions are read at the moment the capture starts, when the window must
                // already be hidden and early recording held back.
                blockedDuringCapture = preparationBlocked && !mainWindow.isVisible();
                // The lambda is not a coroutine itself; it passes on the task of the one that
                // matches the case.
                return cancelled ? cancelledCapture(folder) : capturedInto(folder);
            },
            .copyScreenshotToClipboard = [](const CapturedScreenshot&) { return true; },
            .applicationWindows = [&] { return QList<QWidget*> {&mainWindow}; },
        });
        panel.show(*store);
        awaitValue(panel.captureScreenshotAttachment(*store));
        EXPECT_TRUE(blockedDuringCapture) << "windows step aside, early recording held back";
        // The block is lifted again whichever way the capture ended, or early recording would stay
        // off.
        EXPECT_FALSE(preparationBlocked);
        EXPECT_TRUE(mainWindow.isVisible());
        EXPECT_TRUE(panel.panel()->isVisible());
        // The monitors that listen for Escape and clicks must be running again once the panel is
        // back.
        EXPECT_TRUE(panel.monitorsInstalled());
        if (cancelled) {
            // A cancel is the user's own choice, so it leaves no message, unlike a capture that
            // succeeds.
            EXPECT_FALSE(panel.model().status());
            EXPECT_TRUE(panel.model().pendingAttachmentURLs().isEmpty());
        } else {
            EXPECT_EQ(panel.model().pendingAttachmentURLs().size(), 1);
            EXPECT_EQ(panel.model().status(),
                      QStringLiteral("截图已添加并复制，可粘贴到其他 App。补充文字或语音后再发送。"));
        }
    }
}

// Differs from cancelledCapture() in the kind of error alone, which lets a test tell a failure
// from the user's cancel.
QCoro::Task<CapturedScreenshot> failedCapture(QString)
{
    throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed);
    co_return CapturedScreenshot {};
}

// Every way out of a capture started from the tab shows the panel as it was: the tab after
// a cancel or a failure, the expanded panel with the image after a capture.
TEST_F(ChatPanelAttachments, ACaptureFromTheTabLeavesThePanelInAFormShown)
{
    enum class Outcome { cancelled, failed, captured };
    struct Case {
        const char* name;
        Outcome outcome;
        // The form expected after the capture: true for the tab, false for the expanded panel.
        bool minimized;
    };
    const Case cases[] = {
        {"cancelled", Outcome::cancelled, true},
        {"failed", Outcome::failed, true},
        {"captured", Outcome::captured, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture callback refers to the panel being constructed here. That works because it
        // runs later, when the capture is asked for.
        ChatPanelController panel({
            .screens = screens,
            .timers = &timers,
            .logger = &log.logger(),
            .attachmentFolder = attachmentFolder(),
            .captureRegion = [&](QString folder) {
                EXPECT_FALSE(panel.panel()->isVisible()) << "the tab steps aside during the capture";
                return c.outcome == Outcome::cancelled ? cancelledCapture(folder)
                    : c.outcome == Outcome::failed     ? failedCapture(folder)
                                                       : capturedInto(folder);
            },
        });
        // Brings the panel up as the tab without expanding it first, the starting point of all
        // three cases.
        panel.ensureLauncher(*store);
        ASSERT_TRUE(panel.model().isMinimized());
        awaitValue(panel.captureScreenshotAttachment(*store));
        EXPECT_TRUE(panel.isVisible());
        EXPECT_TRUE(panel.panel()->isVisible());
        EXPECT_EQ(panel.model().isMinimized(), c.minimized);
        // An image is attached for the successful outcome alone; a failure must not leave an empty
        // entry.
        EXPECT_EQ(panel.model().pendingAttachmentURLs().size(), c.outcome == Outcome::captured ? 1 : 0);
    }
}

// A region capture is taken over the application that was in front before the panel took
// the keyboard: brought forward first, while it still runs.
TEST_F(ChatPanelAttachments, RegionCaptureBringsTheOtherApplicationForward)
{
    // Which application is in front when the capture starts: a third one, or our own program.
    enum class Front { other, ours };
    struct Case {
        const char* name;
        Front front;
        // When set, the remembered editor is terminated before the capture, so it can no longer be
        // brought forward.
        bool editorExited;
        bool insertionTarget;
        // The name of the application expected to come forward; no value means that none is
        // activated and the capture still runs.
        std::optional<QString> activated;
    };
    const Case cases[] = {
        {"another application in front", Front::other, false, false, QStringLiteral("Browser")},
        {"ours in front: the one before the panel", Front::ours, false, false, QStringLiteral("Editor")},
        {"that one exited: the dictation's target", Front::ours, true, true, QStringLiteral("Terminal")},
        {"none known", Front::ours, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto applications = std::make_shared<SimulatedRunningApplications>();
        // Process 1000 is our own program, with the same identifier as ownBundleIdentifier below,
        // so having it in front does not count as another application.
        applications->setCurrentProcessIdentifier(1000);
        applications->launch(1000, QStringLiteral("orvane"), QStringLiteral("Orvane"));
        const RunningApplication editor = applications->launch(200, QStringLiteral("org.editor"), QStringLiteral("Editor"));
        applications->launch(300, QStringLiteral("org.browser"), QStringLiteral("Browser"));
        const RunningApplication terminal = applications->launch(400, QStringLiteral("org.terminal"), QStringLiteral("Terminal"));
        std::optional<QString> activated;
        bool activatedBeforeCapture = false;
        ChatPanelController panel({
            .screens = screens,
            .timers = &timers,
            .logger = &log.logger(),
            .attachmentFolder = attachmentFolder(),
            .captureRegion = [&](QString folder) {
                // Notes the order: the other application must have been activated by the time the
                // capture begins, or the user would select a region over the wrong window.
                activatedBeforeCapture = activated.has_value();
                return cancelledCapture(folder);
            },
            .applications = applications,
            .ownBundleIdentifier = QStringLiteral("orvane"),
            .activateApplication = [&](RunningApplication application) {
                activated = application.localizedName;
                return readyTask(true);
            },
            .insertionTarget = [&]() -> std::optional<RunningApplication> {
                return c.insertionTarget ? std::optional(terminal) : std::nullopt;
            },
        });
        panel.show(*store);
        // The editor is in front when the composer takes the focus, so it is the one remembered,
        // as the check two lines on confirms.
        applications->setFrontmost(200);
        panel.focusPanelInput(QStringLiteral("composerClick"));
        ASSERT_EQ(panel.lastExternalApplicationBeforePanelFocus(), editor);
        // In the third case process 1000 is in front and editor 200 has exited, so the choice
        // moves on to the dictation's target, Terminal. With no target either, as in the fourth,
        // nothing is activated.
        applications->setFrontmost(c.front == Front::other ? 300 : 1000);
        if (c.editorExited)
            applications->terminate(200);
        // Focusing again while ours is in front keeps the one remembered.
        panel.focusPanelInput(QStringLiteral("composerClick"));
        awaitValue(panel.captureScreenshotAttachment(*store));
        EXPECT_EQ(activated, c.activated);
        // The capture must see an activation exactly in the cases that expect one.
        EXPECT_EQ(activatedBeforeCapture, c.activated.has_value());
        // With nothing to activate the log names the target as nil, so the line appears once in
        // every case.
        EXPECT_EQ(log.linesWith(QStringLiteral("requested existing=0 target=") + c.activated.value_or(QStringLiteral("nil")))
                      .size(), 1);
        EXPECT_FALSE(panel.model().status());
    }
}

// A running dictation refuses the capture before the callback is reached; the message asks the
// user to finish the voice input first.
TEST_F(ChatPanelAttachments, CaptureDuringADictationOnlySaysSo)
{
    bool called = false;
    ChatPanelController panel({.screens = screens, .timers = &timers, .logger = &log.logger(),
                               .captureRegion = [&](QString folder) { called = true; return capturedInto(folder); },
                               .voiceInputRunning = [] { return true; }});
    awaitValue(panel.captureScreenshotAttachment(*store));
    EXPECT_FALSE(called);
    EXPECT_EQ(panel.model().status(), QStringLiteral("请先结束当前语音输入。"));
}

} // namespace

namespace {

// During a region capture our main window steps aside and comes back; a toast keeps to its
// own timing: one that ends during the drag is gone afterwards, one still due stays shown.
TEST_F(ChatPanelAttachments, AfterACaptureOnlyWindowsStillDueAreShown)
{
    QWidget mainWindow;
    mainWindow.show();
    // The toasts are frameless tool windows, while the main window is a plain top-level widget.
    QWidget expiringToast(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    expiringToast.show();
    QWidget dueToast(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    dueToast.show();
    bool toastShownDuringDrag = false;
    ChatPanelController panel({
        .screens = screens,
        .timers = &timers,
        .logger = &log.logger(),
        .attachmentFolder = attachmentFolder(),
        .captureRegion = [&](QString folder) {
            EXPECT_FALSE(mainWindow.isVisible()) << "the main window steps aside";
            // Recorded during the capture: a toast still due must not be hidden even for that
            // time.
            toastShownDuringDrag = dueToast.isVisible();
            // The toast's time ends while the user drags.
            expiringToast.hide();
            return cancelledCapture(folder);
        },
        .applicationWindows = [&] { return QList<QWidget*> {&mainWindow, &expiringToast, &dueToast}; },
    });
    // The callback above lists all three windows, so leaving the toasts alone is up to the
    // controller and not to the list.
    panel.show(*store);
    awaitValue(panel.captureScreenshotAttachment(*store));
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_TRUE(toastShownDuringDrag);
    EXPECT_TRUE(dueToast.isVisible());
    // Showing every listed window after the capture would bring this one back, although its time
    // ended during the drag.
    EXPECT_FALSE(expiringToast.isVisible()) << "an expired toast came back";
}

} // namespace
