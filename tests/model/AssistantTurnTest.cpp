/*
 * Checks how a flat list of notes becomes conversation turns, and how a request and a routing
 * decision choose images. Notes come from note(), placed in minutes after the shared start time
 * t0, and the builder orders them by that time before folding them. The later tests cover the
 * request that supplies the current turn and the earlier ones, the dropping of automatic
 * screenshots, and the selection of notes that belong to the assistant timeline.
 */
#include "ModelTestSupport.h"
#include "model/assistant/AIAssistantTurnSnapshot.h"
#include "model/assistant/AssistantTimelinePartition.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

const QDateTime t0 = QDateTime(QDate(2025, 3, 7), QTime(6, 0), Qt::UTC);

// Sets a role every time, so a test that needs a note without one has to reset it afterwards. The
// minute decides the order of turns: 3 gives 06:03 UTC.
AssistantNote note(NoteRole role, const char* text, int minute, QStringList screenshots = {})
{
    AssistantNote made;
    made.role = role;
    made.text = QString::fromUtf8(text);
    made.screenshotPaths = std::move(screenshots);
    made.createdAt = t0.addSecs(minute * 60);
    return made;
}

// Reduces a turn to its two texts, so expected values need no ids or times. The stream operator
// lets GoogleTest print a readable mismatch, with "-" for a missing answer. An absent answer and
// an empty one still compare as different.
struct TurnView {
    QString user;
    std::optional<QString> assistant;
    bool operator==(const TurnView&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const TurnView& turn)
    {
        return out << turn.user.toStdString() << " / " << turn.assistant.value_or(QStringLiteral("-")).toStdString();
    }
};

// Also checks that no turn built from stored notes is marked as current, since that flag is lost
// in the reduced form.
std::vector<TurnView> view(const QList<AssistantConversationTurn>& turns)
{
    std::vector<TurnView> result;
    for (const auto& turn : turns) {
        EXPECT_FALSE(turn.isCurrentTurn);
        result.push_back({turn.userText, turn.assistantText});
    }
    return result;
}

} // namespace

// A user note opens a turn and the assistant notes after it fill in its answer, until the next
// user note. The limit counts turns, and zero or less gives none.
TEST(AssistantConversationTurnBuilder, FoldsNotesIntoTurns)
{
    using R = NoteRole;
    struct Case {
        const char* label;
        QList<AssistantNote> notes;
        qint64 limit;
        std::vector<TurnView> expected;
    };
    // In the joining case "B", a blank note and "  C \n" become "B\n\nC": parts are trimmed and
    // blank ones add no separator. If every answer is blank, the text stays absent and is not an
    // empty string. An empty user note still opens a turn, whereas an answer before the first user
    // note has no turn to join. With equal times a stable order is needed, or the answer could
    // land under "second".
    const Case cases[] = {
        {"limit zero", {note(R::user, "A", 0)}, 0, {}},
        {"negative limit", {note(R::user, "A", 0)}, -3, {}},
        {"no notes", {}, 10, {}},
        {"answers join with a blank line, blanks add nothing",
         {note(R::user, "A", 0), note(R::assistant, "B", 1), note(R::assistant, " \n\t", 2),
          note(R::assistant, "  C \n", 3)},
         10,
         {{"A", QStringLiteral("B\n\nC")}}},
        {"only blank answers leave no text", {note(R::user, "A", 0), note(R::assistant, "   ", 1)}, 10, {{"A", {}}}},
        {"notes given newest first come out oldest first",
         {note(R::assistant, "B2", 3), note(R::user, "A2", 2), note(R::assistant, "B1", 1), note(R::user, "A1", 0)},
         10,
         {{"A1", QStringLiteral("B1")}, {"A2", QStringLiteral("B2")}}},
        {"early answers and system notes are dropped",
         {note(R::assistant, "orphan", 0), note(R::user, "A", 1), note(R::system, "sys", 2), note(R::user, "", 3)},
         10,
         {{"A", {}}, {"", {}}}},
        {"equal times keep input order",
         {note(R::user, "first", 5), note(R::assistant, "answer", 5), note(R::user, "second", 5)},
         10,
         {{"first", QStringLiteral("answer")}, {"second", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(view(AssistantConversationTurnBuilder::make(c.notes, c.limit)), c.expected);
    }
}

TEST(AssistantConversationTurnBuilder, KeepsTheNewestTurns)
{
    QList<AssistantNote> notes;
    for (int i = 1; i <= 12; ++i) {
        // The temporary byte array lives until the end of the whole statement, and note() copies
        // the text into a QString, so the raw pointer is valid for as long as it is used.
        notes.append(note(NoteRole::user, QByteArray::number(i).constData(), i * 2));
        notes.append(note(NoteRole::assistant, "ok", i * 2 + 1));
    }
    const auto turns = AssistantConversationTurnBuilder::make(notes, 10);
    // Twelve pairs with a limit of ten drop turns 1 and 2, so the result runs from 3 to 12. The
    // size is asserted because first() and last() need a list that is not empty.
    ASSERT_EQ(turns.size(), 10);
    EXPECT_EQ(turns.first().userText, QStringLiteral("3"));
    EXPECT_EQ(turns.last().userText, QStringLiteral("12"));
    // Two notes per turn put the user note of turn 3 at index 4. A turn takes its id and time from
    // the user note that opened it, not from the answer.
    EXPECT_EQ(turns.first().id, notes[4].id);
    EXPECT_EQ(turns.first().createdAt, notes[4].createdAt);
}

// Without a role, a note with screenshots counts as an assistant answer and one without them as a
// user message. Here the second note thus answers the first, and the third opens a new turn.
TEST(AssistantConversationTurnBuilder, NotesWithoutRoleCountByTheirScreenshots)
{
    AssistantNote user = note(NoteRole::user, "看这个", 0, {"/s/u.png"});
    user.screenshotPath = QStringLiteral("/s/legacy.png");
    AssistantNote unroledWithImage = note(NoteRole::user, "图里是登录页", 1, {"/s/answer.png"});
    unroledWithImage.role.reset();
    AssistantNote unroledPlain = note(NoteRole::user, "再问一句", 2);
    unroledPlain.role.reset();
    const auto turns = AssistantConversationTurnBuilder::make({user, unroledWithImage, unroledPlain});
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].assistantText, QStringLiteral("图里是登录页"));
    // The single legacy path comes before the paths from the list.
    EXPECT_EQ(turns[0].userImages, (QStringList {"/s/legacy.png", "/s/u.png"}));
    EXPECT_EQ(turns[1].userText, QStringLiteral("再问一句"));
}

TEST(AssistantConversationTurn, ExistingImagePathsChecksTheFilesAtEachCall)
{
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("kept.png"));
    const QString gone = dir.filePath(QStringLiteral("gone.png"));
    // Opening for writing is enough to create an empty file, and the QFile closes it at the end of
    // each pass. The contents play no part in the check.
    for (const QString& path : {kept, gone}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const AssistantConversationTurn turn {.userImages = {gone, kept}};
    EXPECT_EQ(turn.existingImagePaths(), (QStringList {gone, kept}));
    QFile::remove(gone);
    // The same turn object gives a shorter list once a file is gone, so the result must not be
    // cached. The stored userImages keep both paths, as the last line confirms.
    EXPECT_EQ(turn.existingImagePaths(), QStringList {kept});
    QFile::remove(kept);
    EXPECT_TRUE(turn.existingImagePaths().isEmpty());
    EXPECT_EQ(turn.userImages.size(), 2);
}

// An absent answer is left out of the JSON, while isCurrentTurn is required on reading even though
// it is a plain flag.
TEST(AssistantConversationTurn, JsonCoding)
{
    const AssistantConversationTurn turn {.userText = QStringLiteral("问"), .userImages = {"/s/a.png"},
                                          .createdAt = t0, .isCurrentTurn = true};
    const QJsonObject written = turn.toJson();
    EXPECT_FALSE(written.contains(QLatin1String("assistantText")));
    EXPECT_EQ(roundTrip(turn), turn);
    EXPECT_EQ(decodingError<AssistantConversationTurn>(
                  withoutKey(written, "isCurrentTurn")), QStringLiteral("isCurrentTurn: missing key"));
}

TEST(AIAssistantTurnRequest, EffectiveImagesAndTheCurrentTurn)
{
    AIAssistantTurnRequest request;
    request.prompt = QStringLiteral("比较这两张图");
    request.startedAt = t0;
    // Three of the four entries name the same file once "." and ".." are resolved. The first stays
    // and the later two are dropped, which leaves a.png and b.png in their original order. The
    // context image set below does not enter the result.
    request.imageURLs = {QUrl::fromLocalFile("/s/shots/a.png"), QUrl::fromLocalFile("/s/shots/../shots/./a.png"),
                         QUrl::fromLocalFile("/s/shots/b.png"), QUrl::fromLocalFile("/s/shots/a.png")};
    request.contextImageURLs = {QUrl::fromLocalFile("/s/context.png")};
    EXPECT_EQ(request.effectiveImageURLs(),
              (QList<QUrl> {QUrl::fromLocalFile("/s/shots/a.png"), QUrl::fromLocalFile("/s/shots/b.png")}));

    // Cleaned paths serve only for comparison: the URL returned keeps the spelling of its first
    // occurrence. The current turn below shows the same uncleaned path.
    request.imageURLs = {QUrl::fromLocalFile("/s/x/../b.png"), QUrl::fromLocalFile("/s/b.png")};
    EXPECT_EQ(request.effectiveImageURLs(), QList<QUrl> {QUrl::fromLocalFile("/s/x/../b.png")});

    const AssistantConversationTurn current = request.currentConversationTurn();
    EXPECT_EQ(current.id, request.id);
    EXPECT_EQ(current.userText, request.prompt);
    EXPECT_EQ(current.userImages, QStringList {"/s/x/../b.png"});
    EXPECT_EQ(current.createdAt, t0);
    EXPECT_TRUE(current.isCurrentTurn);
    EXPECT_EQ(current.assistantText, std::nullopt);

    // Twelve user notes would make twelve turns, but previousConversationTurns() stops at ten.
    for (int i = 0; i < 12; ++i)
        request.previousConversationNotes.append(note(NoteRole::user, "q", i));
    EXPECT_EQ(request.previousConversationTurns().size(), 10);
    EXPECT_TRUE(AIAssistantTurnRequest().effectiveImageURLs().isEmpty());
}

TEST(AssistRoutingDecision, ReplyDraftAlwaysTakesTheScreen)
{
    // The first argument asks for the screen and the third marks a reply draft. With only the
    // draft flag set, the screen is included anyway and reply_requires_screen is put ahead of the
    // given evidence. When the first is already true, as in the next decision, nothing is added.
    const AssistRoutingDecision draft(false, false, true, 0.9, QStringLiteral("vek"), {"chat_app"});
    EXPECT_TRUE(draft.includeScreen());
    EXPECT_EQ(draft.evidence(), (QStringList {"reply_requires_screen", "chat_app"}));
    EXPECT_EQ(draft.imageDisposition(), AssistantImageDisposition::sendTextAndImage);
    const AssistRoutingDecision both(true, false, true, 0.9, QStringLiteral("vek"), {"chat_app"});
    EXPECT_EQ(both.evidence(), QStringList {"chat_app"});
    const AssistRoutingDecision textOnly(false, true, false, 0.4, QStringLiteral("local_fallback"), {});
    EXPECT_FALSE(textOnly.includeScreen());
    EXPECT_EQ(textOnly.imageDisposition(), AssistantImageDisposition::sendTextOnly);
}

TEST(AssistRoutingDecision, WithoutTheScreenAutomaticScreenshotsAreDropped)
{
    const QUrl attached = QUrl::fromLocalFile("/s/attached.png");
    const QUrl automatic = QUrl::fromLocalFile("/s/auto/shot.png");
    // The middle entry resolves to /s/auto/shot.png, so it must be recognised as automatic despite
    // its spelling. The attached image appears twice on purpose: this selection filters and does
    // not remove duplicates. With the screen included, the list passes through unchanged.
    const QList<QUrl> images {attached, QUrl::fromLocalFile("/s/auto/./x/../shot.png"), attached};
    const AssistRoutingDecision noScreen(false, false, false, 0.5, QStringLiteral("vek"), {});
    EXPECT_EQ(noScreen.selectedImages(images, {automatic}), (QList<QUrl> {attached, attached}));
    const AssistRoutingDecision screen(true, false, false, 0.5, QStringLiteral("vek"), {});
    EXPECT_EQ(screen.selectedImages(images, {automatic}), images);
}

TEST(AssistantTimelinePartition, SeedsAndNotesLinkedToThem)
{
    const QUuid frame = QUuid::createUuid();
    const QUuid conversation = QUuid::createUuid();
    AssistantNote dictation = note(NoteRole::user, "听写", 0);
    dictation.activity = NoteActivity::transcription;
    // Copies carry the id of their source, so each one gets a new id before use. Otherwise several
    // notes would collapse into one entry of the resulting set.
    AssistantNote question = dictation;
    question.id = QUuid::createUuid();
    question.needFrameID = frame;
    AssistantNote answer = note(NoteRole::assistant, "回答", 1);
    answer.needFrameID = frame;
    AssistantNote inConversation = dictation;
    inConversation.id = QUuid::createUuid();
    inConversation.conversationSessionID = conversation;
    AssistantNote legacyHistory = dictation;
    legacyHistory.id = QUuid::createUuid();
    AssistantNote routed = dictation;
    routed.id = QUuid::createUuid();
    routed.assistantImageRouting = AssistantImageRoutingSnapshot();
    AssistantNote unrelated = dictation;
    unrelated.id = QUuid::createUuid();
    // A frame id that no other note shares gives no link to the assistant, so this note stays out,
    // as does the plain dictation. The question gets in because its frame id matches that of the
    // answer.
    unrelated.needFrameID = QUuid::createUuid();

    const QList<AssistantNote> notes {dictation, question, answer, inConversation, legacyHistory, routed, unrelated};
    // The second id in the history set matches no note and must not appear in the result, which
    // contains ids of the given notes only.
    const QSet<QUuid> ids = AssistantTimelinePartition::assistantNoteIDs(notes, {legacyHistory.id, QUuid::createUuid()});
    EXPECT_EQ(ids, (QSet<QUuid> {question.id, answer.id, inConversation.id, legacyHistory.id, routed.id}));
    EXPECT_TRUE(AssistantTimelinePartition::assistantNoteIDs({}, {QUuid::createUuid()}).isEmpty());
}
