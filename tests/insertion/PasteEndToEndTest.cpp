#include "insertion/TargetInsertionResult.h"
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/x11/X11SelectionReader.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>

namespace {

namespace AX = AccessibilityAttribute;
constexpr AccessibilityService::Timeout timeout {500};

// The session's accessibility switched on through a probe of its own; null when it fails.
std::shared_ptr<LinuxPermissionProbe> accessibilityOn(const X11TestSession& session)
{
    LinuxPermissionProbe::Endpoints endpoints;
    // The private accessibility bus starts on the first call, slowly on a loaded machine.
    endpoints.deadline = std::chrono::seconds(10);
    endpoints.busAddress = session.sessionBusAddress();
    endpoints.display = session.display();
    auto permissions = std::make_shared<LinuxPermissionProbe>(endpoints);
    return permissions->requestAccessibility() ? permissions : nullptr;
}

// A private desktop (X display, session and accessibility buses) with the paste target
// running in it, its field focused and its clipboard of three formats taken.
struct PasteDesktop {
    X11TestSession session {[] {
        X11TestSession::Options options;
        options.accessibilityBus = true;
        return options;
    }()};
    std::shared_ptr<LinuxPermissionProbe> permissions;
    std::unique_ptr<AtSpiAccessibilityService> accessibility;
    QProcess target;
    QByteArray png;
    AccessibleElement field;

    // `extra`: more arguments for the target.
    void start(bool password, const QStringList& extra = {})
    {
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        permissions = accessibilityOn(session);
        ASSERT_TRUE(permissions);
        accessibility = std::make_unique<AtSpiAccessibilityService>(permissions, session.sessionBusAddress());

        QProcessEnvironment environment = session.environment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        target.setProcessEnvironment(environment);
        QStringList arguments {QStringLiteral("--text"), QStringLiteral("ab"), QStringLiteral("--clipboard")};
        if (password)
            arguments.append(QStringLiteral("--password"));
        arguments.append(extra);
        target.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), arguments);
        ASSERT_TRUE(target.waitForStarted(10000));
        QByteArray output;
        ASSERT_TRUE(waitUntil([&] {
            output += target.readAllStandardOutput();
            return output.contains('\n');
        }, std::chrono::seconds(20)));
        const QList<QByteArray> ready = output.trimmed().split(' ');
        ASSERT_EQ(ready.value(0), "ready");
        ASSERT_EQ(ready.value(1), "1") << "field focused and clipboard owned";
        png = QByteArray::fromBase64(ready.value(2));

        std::optional<AccessibleElement> application;
        ASSERT_TRUE(waitUntil([&] { return (application = accessibility->applicationElement(target.processId(), timeout)).has_value(); },
            std::chrono::seconds(20)));
        ASSERT_TRUE(waitUntil([&] {
            const AccessibleRead read = accessibility->read(*application, AX::focusedUIElement, timeout);
            if (const auto* element = std::get_if<AccessibleElement>(&read.value))
                field = *element;
            return !field.isNull();
        }, std::chrono::seconds(20)));
    }

    // Runs our side; its outcome line. It keeps the clipboard until `release`.
    QJsonObject deliver(QProcess& driver, const QString& text, const QStringList& extra = {})
    {
        driver.setProcessEnvironment(session.environment());
        driver.start(QStringLiteral(ORVANE_PASTE_DRIVER), QStringList {text} + extra);
        if (!driver.waitForStarted(10000))
            return {};
        QByteArray output;
        waitUntil([&] {
            output += driver.readAllStandardOutput();
            return output.contains('\n') || driver.state() == QProcess::NotRunning;
        }, std::chrono::seconds(40));
        return QJsonDocument::fromJson(output.left(output.indexOf('\n'))).object();
    }

    static void release(QProcess& driver)
    {
        driver.closeWriteChannel();
        if (!driver.waitForFinished(10000))
            driver.kill();
        driver.waitForFinished(5000);
    }

    // The field's text as AT-SPI reads it; empty when it does not read.
    QString fieldValue() const
    {
        const AccessibleRead value = accessibility->read(field, AX::value, timeout);
        const auto* text = std::get_if<QString>(&value.value);
        return text ? *text : QString();
    }

    PasteboardItem clipboard() const
    {
        return X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), std::chrono::milliseconds(3000), session.display().toLocal8Bit())
            .items.value(0);
    }

    ~PasteDesktop()
    {
        if (target.state() != QProcess::NotRunning) {
            ::kill(pid_t(target.processId()), SIGCONT);
            target.kill();
            target.waitForFinished(5000);
        }
    }
};

} // namespace

// The whole road on a real desktop: a verified paste lands at the caret and the target's
// own clipboard (text, PNG, a custom type) is back byte for byte afterwards.
TEST(PasteEndToEnd, AVerifiedPasteLandsAtTheCaretAndGivesTheClipboardBack)
{
    PasteDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.start(false));
    QProcess driver;
    const QJsonObject outcome = desktop.deliver(driver, QStringLiteral("好😀 go"));
    EXPECT_EQ(outcome.value(QStringLiteral("kind")).toString(), QStringLiteral("confirmed")) << QJsonDocument(outcome).toJson().toStdString();

    EXPECT_EQ(desktop.fieldValue(), QStringLiteral("ab好😀 go"));
    const AccessibleRead caret = desktop.accessibility->read(desktop.field, AX::selectedTextRange, timeout);
    ASSERT_TRUE(std::holds_alternative<AccessibleTextRange>(caret.value));
    EXPECT_EQ(std::get<AccessibleTextRange>(caret.value), (AccessibleTextRange {2 + QStringLiteral("好😀 go").size(), 0}));

    const PasteboardItem restored = desktop.clipboard();
    EXPECT_EQ(restored.data(QStringLiteral("text/plain")), QByteArrayLiteral("earlier"));
    EXPECT_EQ(restored.data(QStringLiteral("image/png")), desktop.png);
    EXPECT_FALSE(desktop.png.isEmpty());
    EXPECT_EQ(restored.data(QStringLiteral("application/x-orvane-test")), QByteArrayLiteral("custom\0bytes"));
    PasteDesktop::release(driver);
}

// Two dictations in a row on a real field: the second, read ahead as a dictation is, goes
// in one space after the first one's full stop, and is verified so.
TEST(PasteEndToEnd, TheNextSentenceGoesInOneSpaceAfterTheLast)
{
    PasteDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.start(false));
    QProcess first;
    const QJsonObject said = desktop.deliver(first, QStringLiteral("by Friday."));
    EXPECT_EQ(said.value(QStringLiteral("kind")).toString(), QStringLiteral("confirmed")) << QJsonDocument(said).toJson().toStdString();
    PasteDesktop::release(first);
    QProcess second;
    const QJsonObject next = desktop.deliver(second, QStringLiteral("Please send it"), {QStringLiteral("--read-ahead")});
    EXPECT_EQ(next.value(QStringLiteral("kind")).toString(), QStringLiteral("confirmed")) << QJsonDocument(next).toJson().toStdString();
    EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abby Friday. Please send it"));
    PasteDesktop::release(second);
}

// The target stops for 0.4 s at a random moment around each paste (SIGSTOP, then
// SIGCONT): its reads run out meanwhile, and the delivery waits for it rather than giving
// up, so every text of thirty dictations lands, in order, each confirmed.
TEST(PasteEndToEnd, ATargetFrozenForAMomentAroundEachPasteGetsEveryText)
{
    PasteDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.start(false));
    const pid_t target = pid_t(desktop.target.processId());
    QString expected = QStringLiteral("ab");
    for (int dictation = 1; dictation <= 30; ++dictation) {
        SCOPED_TRACE(dictation);
        const QString text = QStringLiteral("w%1.").arg(dictation);
        QProcess driver;
        driver.setProcessEnvironment(desktop.session.environment());
        driver.start(QStringLiteral(ORVANE_PASTE_DRIVER), {text, QStringLiteral("--announce")});
        ASSERT_TRUE(driver.waitForStarted(10000));
        QByteArray output;
        const auto lines = [&] {
            output += driver.readAllStandardOutput();
            return output.count('\n');
        };
        ASSERT_TRUE(waitUntil([&] { return lines() >= 1 || driver.state() == QProcess::NotRunning; }, std::chrono::seconds(40)));
        ASSERT_TRUE(output.startsWith(R"({"event":"inserting"})")) << output.toStdString();
        // Anywhere from the insert to the middle of its verification.
        QThread::msleep(QRandomGenerator::global()->bounded(300));
        ASSERT_EQ(::kill(target, SIGSTOP), 0);
        QThread::msleep(400);
        ASSERT_EQ(::kill(target, SIGCONT), 0);
        waitUntil([&] { return lines() >= 2 || driver.state() == QProcess::NotRunning; }, std::chrono::seconds(40));
        const QJsonObject outcome = QJsonDocument::fromJson(output.split('\n').value(1)).object();
        EXPECT_EQ(outcome.value(QStringLiteral("kind")).toString(), QStringLiteral("confirmed")) << output.toStdString() << driver.readAllStandardError().toStdString();
        expected += text;
        EXPECT_EQ(desktop.fieldValue(), expected);
        PasteDesktop::release(driver);
    }
}

// A password field is refused before any keystroke; the text is kept in the history and
// the clipboard is the user's again.
TEST(PasteEndToEnd, APasswordFieldIsRefusedAndTheTextKept)
{
    PasteDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.start(true));
    QProcess driver;
    const QJsonObject outcome = desktop.deliver(driver, QStringLiteral("secret"));
    EXPECT_EQ(outcome.value(QStringLiteral("kind")).toString(), QStringLiteral("blocked")) << QJsonDocument(outcome).toJson().toStdString();
    EXPECT_EQ(outcome.value(QStringLiteral("reason")).toString(), QStringLiteral("当前输入位置受保护；文字已保留，可在{0}中复制。"));
    EXPECT_EQ(desktop.clipboard().data(QStringLiteral("text/plain")), QByteArrayLiteral("earlier"));
    PasteDesktop::release(driver);
}

// The clipboard's owner stops answering (and so does its accessibility): the delivery
// still ends, and our main thread keeps running meanwhile. Qt's own clipboard would have
// waited seconds per format; three seconds without a tick mean the main thread was held.
TEST(PasteEndToEnd, AStoppedClipboardOwnerHoldsNothing)
{
    PasteDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.start(false));
    ASSERT_EQ(::kill(pid_t(desktop.target.processId()), SIGSTOP), 0);
    QProcess driver;
    const QJsonObject outcome = desktop.deliver(driver, QStringLiteral("go"));
    const QString kind = outcome.value(QStringLiteral("kind")).toString();
    EXPECT_TRUE(kind == QStringLiteral("retained") || kind == QStringLiteral("blocked")) << QJsonDocument(outcome).toJson().toStdString();
    EXPECT_GT(outcome.value(QStringLiteral("ticks")).toInt(), 0);
    EXPECT_LT(outcome.value(QStringLiteral("longestGapMs")).toInt(), 3000);
    PasteDesktop::release(driver);
}

// A Qt terminal on the xcb platform (its window class qterminal) pastes the clipboard with
// Ctrl+Shift+V and takes Ctrl+V for a control character: the text arrives by the terminal's
// own key, with no "^V" before it, and the paste is confirmed in the field.
TEST(PasteEndToEnd, AQtTerminalGetsItsOwnPasteKey)
{
    PasteDesktop desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.start(false, {QStringLiteral("--terminal"), QStringLiteral("qterminal")}));
    QProcess driver;
    const QJsonObject outcome = desktop.deliver(driver, QStringLiteral("hello terminal"));
    EXPECT_EQ(outcome.value(QStringLiteral("kind")).toString(), QStringLiteral("confirmed")) << QJsonDocument(outcome).toJson().toStdString();
    EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abhello terminal"));
    PasteDesktop::release(driver);
}

// xterm has no key that pastes the clipboard (Ctrl+V types a literal ^V, Shift+Insert
// pastes PRIMARY): nothing is typed into it, and the text stays on the clipboard with a
// message that says so.
TEST(PasteEndToEnd, XtermGetsNoKeyAndTheTextStaysOnTheClipboard)
{
    X11TestSession::Options options;
    options.windowManager = true;
    options.accessibilityBus = true;
    X11TestSession session(options);
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    // Accessibility switched on, as the user would have it.
    ASSERT_TRUE(accessibilityOn(session));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString typed = folder.filePath(QStringLiteral("typed"));
    // Every byte xterm sends, unprocessed, goes to the file.
    QProcess* xterm = session.startProgram(
        QStringLiteral("xterm"),
        {QStringLiteral("-T"), QStringLiteral("orvane-xterm-target"), QStringLiteral("-e"), QStringLiteral("sh"),
         QStringLiteral("-c"), QStringLiteral("umask 077; stty raw -echo; exec cat > \"$0\""), typed},
        &error);
    ASSERT_TRUE(xterm) << error.toStdString();
    // The terminal runs and its window has the focus.
    ASSERT_TRUE(waitUntil([&] {
        if (!QFileInfo::exists(typed))
            return false;
        QProcess active;
        active.setProcessEnvironment(session.environment());
        active.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")});
        return active.waitForFinished(5000) && active.readAllStandardOutput().trimmed() == "orvane-xterm-target";
    }, std::chrono::seconds(30))) << "xterm never came up focused";

    QProcess driver;
    driver.setProcessEnvironment(session.environment());
    driver.start(QStringLiteral(ORVANE_PASTE_DRIVER), {QStringLiteral("hello xterm")});
    ASSERT_TRUE(driver.waitForStarted(10000));
    QByteArray output;
    waitUntil([&] {
        output += driver.readAllStandardOutput();
        return output.contains('\n') || driver.state() == QProcess::NotRunning;
    }, std::chrono::seconds(40));
    const QJsonObject outcome = QJsonDocument::fromJson(output.left(output.indexOf('\n'))).object();
    EXPECT_EQ(outcome.value(QStringLiteral("kind")).toString(), QStringLiteral("blocked"))
        << QJsonDocument(outcome).toJson().toStdString();
    EXPECT_EQ(outcome.value(QStringLiteral("reason")).toString(), InsertionReason::noPasteKey);
    const PasteboardItem clipboard =
        X11SelectionReader::read(QByteArrayLiteral("CLIPBOARD"), std::chrono::milliseconds(3000), session.display().toLocal8Bit())
            .items.value(0);
    EXPECT_EQ(clipboard.data(QStringLiteral("text/plain")), QByteArrayLiteral("hello xterm"));
    // Give a stray key time to arrive: xterm got nothing, in particular no ^V.
    QThread::msleep(300);
    QFile file(typed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray());
    driver.closeWriteChannel();
    if (!driver.waitForFinished(10000))
        driver.kill();
}
