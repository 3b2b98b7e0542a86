#include "ProgramOnDesktop.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace std::chrono_literals;
using namespace desktop_e2e;

namespace {

const QString replyInstruction = QStringLiteral("帮我回复他");
const QString draftText = QStringLiteral("Thanks, Lena. I will send the slides before the review tomorrow.\n"
                                         "Let me know if you need anything else for it.");
const QString translation = QStringLiteral("谢谢，Lena。我会在明天评审前把幻灯片发过去。\n如果还需要别的，告诉我。");
const QByteArray earlierClipboard = "earlier words";

// "帮我回复他" on the assistant key in front of a chat window of the class "wechat" whose
// header names the conversation: the program captures the window, asks the Responses peer
// for a draft, reads the window again (its header by text recognition) and pastes the draft
// into the chat's composer, never sending it.
class ReplyEndToEnd : public ProgramOnDesktop {
protected:
    void SetUp() override
    {
        ProgramOnDesktop::SetUp();
        transcripts = {replyInstruction};
        model.setHandler([this](const LoopbackHttpRequest& request) {
            if (!request.path().endsWith("/responses"))
                return LoopbackHttpReply::json(404, {{"error", "unexpected"}});
            if (!request.body.contains("ReplyContext"))
                return responsesAnswer(request, QStringLiteral("好的。"));
            LoopbackHttpReply reply = responsesAnswer(request, envelope());
            reply.delay = draftDelay;
            return reply;
        });
    }

    void TearDown() override
    {
        xclip.kill();
        xclip.waitForFinished(5000);
        ProgramOnDesktop::TearDown();
    }

    // The peer's draft: a two-line English reply, its Chinese check text, and its reading
    // of the screenshot naming the conversation "Design Review".
    static QString envelope()
    {
        const QJsonObject message {{"id", "m1"},
                                   {"sender", "Lena"},
                                   {"body", "Could you send me the slides before the review tomorrow?"},
                                   {"language", "english"},
                                   {"isUserMessage", false},
                                   {"sourceNodeIDs", QJsonArray()},
                                   {"evidence", QJsonArray()},
                                   {"confidence", 0.9}};
        const QJsonObject draft {{"status", "ready"},
                                 {"channel", "weChat"},
                                 {"conversationTitle", "Design Review"},
                                 {"targetSender", "Lena"},
                                 {"targetLanguage", "english"},
                                 {"draft", draftText},
                                 {"chineseTranslation", translation},
                                 {"confidence", 0.9},
                                 {"sendAutomatically", false}};
        const QJsonObject observation {{"conversationTitle", "Design Review"},
                                       {"conversationGroup", QJsonValue::Null},
                                       {"topic", QJsonValue::Null},
                                       {"messages", QJsonArray {message}},
                                       {"confidence", 0.9}};
        return QString::fromUtf8(QJsonDocument(QJsonObject {{"draft", draft}, {"observation", observation}}).toJson(QJsonDocument::Compact));
    }

    void launchChat()
    {
        Launch how;
        how.targetProgram = QStringLiteral(ORVANE_CHAT_WINDOW_CHILD);
        how.targetReady = "ready ";
        how.targetArguments = {QStringLiteral("--window-class"), QStringLiteral("wechat"), QStringLiteral("--multiline")};
        how.defaults.insert(QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans"));
        ASSERT_NO_FATAL_FAILURE(launch(how));
        // The chat is the application in front, as a user replying has it.
        ASSERT_TRUE(activateWindowOf(session.display().toLocal8Bit(), target.processId()));

        // The user's clipboard, held by another client.
        xclip.setProcessEnvironment(environment);
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"), QStringLiteral("-quiet")});
        ASSERT_TRUE(xclip.waitForStarted(10000)) << "xclip is missing (scripts/install-deps)";
        xclip.write(earlierClipboard);
        xclip.closeWriteChannel();
        ASSERT_TRUE(waitUntil([&] { return clipboard(QStringLiteral("text/plain")) == earlierClipboard; }, 30s));
    }

    // The draft request once it has come; null when it never does.
    std::optional<LoopbackHttpRequest> draftRequest()
    {
        std::optional<LoopbackHttpRequest> found;
        waitUntil([&] {
            for (const LoopbackHttpRequest& request : model.requests()) {
                if (request.body.contains("ReplyContext"))
                    found = request;
            }
            return found.has_value();
        }, 60s);
        return found;
    }

    // The images of a Responses request, decoded from their data addresses, with their types.
    static QList<std::pair<QByteArray, QImage>> imagesOf(const LoopbackHttpRequest& request)
    {
        QList<std::pair<QByteArray, QImage>> images;
        for (const QJsonValue& input : request.json().value(QStringLiteral("input")).toArray()) {
            for (const QJsonValue& value : input.toObject().value(QStringLiteral("content")).toArray()) {
                const QJsonObject part = value.toObject();
                if (part.value(QStringLiteral("type")).toString() != QStringLiteral("input_image"))
                    continue;
                const QByteArray address = part.value(QStringLiteral("image_url")).toString().toLatin1();
                const qsizetype comma = address.indexOf(',');
                const QByteArray type = address.mid(5, address.indexOf(';') - 5);
                images.append({type, QImage::fromData(QByteArray::fromBase64(address.mid(comma + 1)))});
            }
        }
        return images;
    }

    // Whether a showing element of the program comes to carry `text` in its name.
    bool shows(const QString& text)
    {
        return waitUntil([&] { return showingNamed([&](const QString& name) { return name.contains(text); }).has_value(); }, 30s);
    }

    // For a failure message: the program's stored notes.
    std::string storedNotes()
    {
        QFile file(environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Orvane/store.json"));
        if (!file.open(QIODevice::ReadOnly))
            return " (no store)";
        QStringList texts;
        for (const QJsonValue& note : QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("notes")).toArray())
            texts.append(note.toObject().value(QStringLiteral("text")).toString());
        return " (notes: " + texts.join(QStringLiteral(" | ")).toStdString() + ")";
    }

    QByteArray childOutput()
    {
        childSaid += target.readAllStandardOutput();
        return childSaid;
    }

    // A model takes its time to write a draft.
    std::chrono::milliseconds draftDelay {3000};
    QProcess xclip;
    QByteArray childSaid;
};

} // namespace

// The draft is written into the conversation it was drafted for: the request carries the
// chat window's picture, the composer holds both lines, nothing typed Return, the user's
// clipboard is back and the toast gives the Chinese check text.
TEST_F(ReplyEndToEnd, TheDraftIsPastedUnsentIntoTheVerifiedConversation)
{
    ASSERT_NO_FATAL_FAILURE(launchChat());
    ASSERT_NO_FATAL_FAILURE(ask());

    const std::optional<LoopbackHttpRequest> request = draftRequest();
    if (!request)
        noteShownTexts();
    ASSERT_TRUE(request) << "no draft was asked for" << peerRequests() << storedNotes();
    const auto images = imagesOf(*request);
    ASSERT_EQ(images.size(), 1) << peerRequests();
    // A JPEG where that saves bytes; a flat window can be smaller as its PNG.
    EXPECT_TRUE(images.first().first == QByteArrayLiteral("image/jpeg") || images.first().first == QByteArrayLiteral("image/png"))
        << images.first().first.toStdString();
    const QImage window = images.first().second;
    ASSERT_FALSE(window.isNull());
    // The chat window (800 × 400), not the screen (1920 × 1080).
    EXPECT_NEAR(double(window.width()) / window.height(), 2.0, 0.05) << window.width() << "x" << window.height();
    EXPECT_TRUE(request->body.contains(replyInstruction.toUtf8()));

    QString value;
    EXPECT_TRUE(waitUntil([&] { return (value = fieldValue()) == draftText; }, 40s))
        << value.toStdString() << peerRequests() << storedNotes();
    EXPECT_TRUE(shows(QStringLiteral("我会在明天评审前把幻灯片发过去"))) << peerRequests();
    EXPECT_TRUE(waitUntil([&] { return clipboard(QStringLiteral("text/plain")) == earlierClipboard; }, 20s))
        << clipboard(QStringLiteral("text/plain")).constData();
    pump(1s);
    EXPECT_FALSE(childOutput().contains("return")) << childSaid.constData();
    EXPECT_EQ(fieldValue(), draftText);
}

// The conversation changes while the peer still holds the draft: nothing is pasted and the
// toast says the conversation changed.
TEST_F(ReplyEndToEnd, AConversationSwitchedWhileDraftingGetsNothing)
{
    draftDelay = 5s;
    ASSERT_NO_FATAL_FAILURE(launchChat());
    ASSERT_NO_FATAL_FAILURE(ask());

    ASSERT_TRUE(draftRequest()) << "no draft was asked for" << peerRequests() << storedNotes();
    target.write("header Budget Sync\n");
    ASSERT_TRUE(waitUntil([&] { return childOutput().contains("header Budget Sync"); }, 10s)) << childSaid.constData();

    EXPECT_TRUE(shows(QStringLiteral("当前会话已切换，草稿没有写入。"))) << peerRequests();
    EXPECT_EQ(fieldValue(), QString());
    EXPECT_FALSE(childOutput().contains("return")) << childSaid.constData();
    EXPECT_EQ(clipboard(QStringLiteral("text/plain")), earlierClipboard);
}

// "帮我回复他" typed into the panel's composer over the chat: the click into the composer
// gave our panel the keyboard, yet the draft is made from the chat window's picture and
// pasted, unsent, into the chat's composer, which is in front again afterwards.
TEST_F(ReplyEndToEnd, ATypedRequestInThePanelDraftsForTheChatItWasOver)
{
    ASSERT_NO_FATAL_FAILURE(launchChat());
    ASSERT_NO_FATAL_FAILURE(expandChatPanel());
    std::optional<AccessibleElement> panelComposer;
    ASSERT_TRUE((panelComposer = clickComposer())) << "the composer never took the keyboard";
    ASSERT_TRUE(insertText(*panelComposer, replyInstruction));
    ASSERT_TRUE(waitUntil([&] { return EndToEnd::fieldValue(*accessibility, *panelComposer) == replyInstruction; }, 10s));
    keyboard->tap(returnKey);

    const std::optional<LoopbackHttpRequest> request = draftRequest();
    if (!request)
        noteShownTexts();
    ASSERT_TRUE(request) << "no draft was asked for" << peerRequests() << storedNotes();
    const auto images = imagesOf(*request);
    ASSERT_EQ(images.size(), 1) << peerRequests();
    const QImage window = images.first().second;
    ASSERT_FALSE(window.isNull());
    // The chat window (800 × 400), not our main window nor the screen.
    EXPECT_NEAR(double(window.width()) / window.height(), 2.0, 0.05) << window.width() << "x" << window.height();

    QString value;
    EXPECT_TRUE(waitUntil([&] { return (value = fieldValue()) == draftText; }, 40s))
        << value.toStdString() << peerRequests() << storedNotes();
    EXPECT_TRUE(waitUntil([&] { return clipboard(QStringLiteral("text/plain")) == earlierClipboard; }, 20s))
        << clipboard(QStringLiteral("text/plain")).constData();
    pump(1s);
    EXPECT_FALSE(childOutput().contains("return")) << childSaid.constData();
    EXPECT_EQ(fieldValue(), draftText);
}
