/*
 * Decodes store files into AssistantSnapshot values and checks what comes back, what is written
 * again and which input is refused. Text comes from fixture() or from literals in the tests, and
 * decode() turns it into a snapshot while reporting a failure without stopping the test. Times
 * missing from the input come from the Clock passed to the decoder, so tests that compare defaults
 * hand in a SimulatedClock, while the others use the system clock. Encoding is checked both as one
 * whole text and as a stream of pieces, and both must give the same bytes.
 */
#include "ModelTestSupport.h"
#include "model/assistant/AssistantSnapshot.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>

namespace {

// The directory macro has to be a string literal, because it is joined with "/" at compile time. A
// file that cannot be opened is reported by name and yields empty bytes, so the caller runs on and
// its decode reports a second failure.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(ORVANE_MODEL_FIXTURES_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Falls back to a default snapshot when decoding fails. ASSERT_TRUE cannot be used here because it
// returns without a value, so callers go on after a failure and must check list sizes with ASSERT
// before they index.
AssistantSnapshot decode(const QByteArray& bytes, const Clock& clock = Clock::system())
{
    QString error;
    const auto snapshot = AssistantSnapshot::decodeFile(bytes, clock, &error);
    EXPECT_TRUE(snapshot) << error.toStdString();
    return snapshot.value_or(AssistantSnapshot());
}

// Keys of every object in the written text appear in sorted order.
bool keysAreSorted(const QByteArray& text)
{
    // Qt writes one member per line; members of one object share an indentation.
    QMap<int, QString> lastKeyAtIndent;
    // Group 1 is the indentation and group 2 the key. Array elements and lone brackets do not
    // match, as they lack a quoted key followed by a colon and a space.
    static const QRegularExpression member(QStringLiteral("^( *)\"([^\"]+)\": "));
    for (const QByteArray& line : text.split('\n')) {
        const auto match = member.match(QString::fromUtf8(line));
        if (!match.hasMatch()) {
            // A line that opens or closes a container resets the deeper levels.
            const int indent = line.size() - line.trimmed().size();
            // Levels deeper than this line belong to an object that has ended or not yet begun. A
            // "}," at indent 8 forgets the keys at 12, so the next array element may start again
            // from a small key, while the key at 8 stays for comparison with its next sibling.
            // Erasing returns the next iterator, which keeps the loop valid.
            for (auto it = lastKeyAtIndent.begin(); it != lastKeyAtIndent.end();)
                it = it.key() > indent ? lastKeyAtIndent.erase(it) : std::next(it);
            continue;
        }
        const int indent = match.capturedLength(1);
        const QString key = match.captured(2);
        // The comparison is >=, so a key repeated within one object fails just as a key out of
        // order does.
        if (lastKeyAtIndent.contains(indent) && lastKeyAtIndent.value(indent) >= key)
            return false;
        lastKeyAtIndent.insert(indent, key);
        // A new member also begins a fresh object below it, so keys remembered from the previous
        // sibling's children must go. Without this, the first child of the second member would be
        // compared with the last child of the first.
        for (auto it = lastKeyAtIndent.begin(); it != lastKeyAtIndent.end();)
            it = it.key() > indent ? lastKeyAtIndent.erase(it) : std::next(it);
    }
    return true;
}

} // namespace

// Goes from bytes to snapshot to bytes and back to a snapshot. The counts and the two deep values
// come first, because two equally empty snapshots would satisfy the later equality check as well.
TEST(AssistantSnapshot, FullStoreFileRoundTrips)
{
    const QByteArray bytes = fixture("store-full.json");
    const AssistantSnapshot snapshot = decode(bytes);
    EXPECT_EQ(snapshot.notes.size(), 3);
    EXPECT_EQ(snapshot.tasks.size(), 1);
    EXPECT_EQ(snapshot.userDictionary.size(), 1);
    EXPECT_EQ(snapshot.agentSessions.size(), 1);
    EXPECT_EQ(snapshot.conversationSessions.size(), 2);
    EXPECT_EQ(snapshot.transcriptionMetrics.size(), 1);
    EXPECT_EQ(snapshot.toolActionCandidates.size(), 1);
    EXPECT_EQ(snapshot.agentSessions[0].contextPackage.environment.processIdentifier, 4242);
    EXPECT_EQ(snapshot.conversationSessions[0].assistantChatState->pendingAction->arguments.value(QStringLiteral("query")),
              QStringLiteral("libfoo 安装"));

    const QByteArray written = snapshot.encodeFile();
    // Written without building the tree, yet byte for byte Qt's indented form of it.
    EXPECT_EQ(written, QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Indented));
    // The fixture is in the written form already, so nothing is lost or added.
    EXPECT_EQ(QJsonDocument::fromJson(written).object(), QJsonDocument::fromJson(bytes).object());
    // The first check on the text compares it with the snapshot's own tree, so it cannot show a
    // field that both forms leave out. Decoding again and comparing whole snapshots covers the way
    // back.
    EXPECT_EQ(decode(written), snapshot);
    EXPECT_TRUE(written.startsWith("{\n    \"agentSessions\": [\n"));
    EXPECT_TRUE(keysAreSorted(written));
    // Counterexample for the helper itself: "a" at indent 8 is fine under "b", but the "a" at
    // indent 4 follows "b" at the same level and must be rejected. The closing brace between them
    // must not clear the key at indent 4.
    EXPECT_FALSE(keysAreSorted("{\n    \"b\": {\n        \"a\": 1\n    },\n    \"a\": 2\n}"));
    // Ids are written as bare text, without the braces that QUuid::toString() adds by default.
    EXPECT_TRUE(written.contains("\"id\": \"00000001-0000-4000-8000-000000000001\""));
}

// A save hands the file to the disk in pieces as it is encoded: the pieces are the whole
// text, and nothing in the store makes the save fall back to encoding it all in memory.
TEST(AssistantSnapshot, TheStoreFileIsSavedPieceByPieceAsItIsWrittenWhole)
{
    const AssistantSnapshot snapshot = decode(fixture("store-full.json"));
    const QByteArray whole = snapshot.encodeFile();
    // Covers pieces of one byte, of 100 bytes and of 1 MiB. The joined result may not depend on
    // the size chosen.
    for (const qsizetype piece : {qsizetype(1), qsizetype(100), qsizetype(1) << 20}) {
        SCOPED_TRACE(piece);
        QByteArray streamed;
        int pieces = 0;
        // The callback appends the bytes at once, since a QByteArrayView does not own them. Its
        // result is true on every call, because the counter is raised before it is compared with
        // zero.
        EXPECT_TRUE(JsonDocuments::writePretty(
            snapshot, [&](QByteArrayView bytes) { streamed += bytes; return ++pieces > 0; }, piece));
        EXPECT_EQ(streamed, whole);
        // Only the smallest size has to show that several calls were made. With 1 MiB the whole
        // text may fit in one piece, so no count is expected there.
        if (piece == 1) {
            EXPECT_GT(pieces, 5);
        }
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("store.json"));
    // Starts from an existing file, so that the save has to replace content. If it appended or
    // left old bytes behind, the comparison with the whole text below would fail.
    ASSERT_TRUE(PrivateFiles::writeAtomically(path, "old"));
    QString error;
    qsizetype written = 0;
    ASSERT_TRUE(snapshot.saveFile(path, &error, &written)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), whole);
    EXPECT_EQ(written, whole.size());
    // Masks out the owner's read and write bits and expects nothing to remain, so any group, other
    // or execute bit fails. Both the Owner and User flags are masked because Qt can report the
    // same right under either name.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions());
    // Hidden files are listed too, so a temporary file left in the folder by the atomic write
    // would show up here.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("store.json")});
}

// The simulated clock stands still unless it is advanced, so a time equal to clock.now() can be
// told from one that was read from the file. List sizes are asserted before elements are read,
// because indexing an empty QList is not allowed.
TEST(AssistantSnapshot, LegacyStoreFileLoadsWithTheDocumentedDefaults)
{
    SimulatedClock clock;
    const AssistantSnapshot snapshot = decode(fixture("store-legacy.json"), clock);
    EXPECT_EQ(snapshot.updatedAt, clock.now());
    EXPECT_TRUE(snapshot.tasks.isEmpty());
    EXPECT_TRUE(snapshot.conversationSessions.isEmpty());

    ASSERT_EQ(snapshot.notes.size(), 2);
    const AssistantNote& textOnly = snapshot.notes[0];
    EXPECT_EQ(textOnly.text, QStringLiteral("只有文字的旧笔记"));
    EXPECT_FALSE(textOnly.id.isNull());
    EXPECT_EQ(textOnly.createdAt, clock.now());
    EXPECT_EQ(textOnly.resolvedRole(), NoteRole::user);
    EXPECT_EQ(snapshot.notes[1].resolvedRole(), NoteRole::assistant);
    EXPECT_EQ(snapshot.notes[1].resolvedScreenshotPaths(), QStringList {"/s/old.png"});

    ASSERT_EQ(snapshot.userDictionary.size(), 1);
    const DictionaryEntry& entry = snapshot.userDictionary[0];
    EXPECT_EQ(entry.term, QStringLiteral("Orvane"));
    EXPECT_EQ(entry.confirmationStatus, ConfirmationStatus::confirmed);
    EXPECT_EQ(entry.source, DictionaryEntrySource::manual);
    EXPECT_EQ(entry.confidence, 1.0);

    ASSERT_EQ(snapshot.agentSessions.size(), 1);
    const AgentSession& session = snapshot.agentSessions[0];
    EXPECT_EQ(session.needFrame.trueGoal, QStringLiteral("查一下天气"));
    EXPECT_EQ(session.needFrame.suggestedAction, QStringLiteral("answerInChat"));
    EXPECT_EQ(session.needFrame.target, AnswerTarget::chat);
    // Compares lists, so the order of the required contexts counts as well as their presence.
    EXPECT_EQ(session.needFrame.requiredContext,
              (QList<RequiredContext> {RequiredContext::web, RequiredContext::environment}));
    ASSERT_EQ(session.contextPackage.recentConversation.size(), 1);
    EXPECT_EQ(session.contextPackage.recentConversation[0].text, QStringLiteral("昨天的问题"));

    ASSERT_EQ(snapshot.transcriptionMetrics.size(), 1);
    EXPECT_EQ(snapshot.transcriptionMetrics[0].voiceEndedAt, clock.now());

    ASSERT_EQ(snapshot.toolActionCandidates.size(), 1);
    const ToolActionCandidate& candidate = snapshot.toolActionCandidates[0];
    EXPECT_EQ(candidate.toolName, ToolName::answerInChat);
    EXPECT_EQ(candidate.status, ToolActionStatus::awaitingConfirmation);
    EXPECT_EQ(candidate.updatedAt, utc(2024, 11, 2, 9, 30));
    // The expiry lies exactly 24 hours after the update time: 2 November 09:30 leads to 3 November
    // 09:30.
    EXPECT_EQ(candidate.expiresAt, utc(2024, 11, 3, 9, 30));

    // Written back in the current form.
    const QJsonObject written = QJsonDocument::fromJson(snapshot.encodeFile()).object();
    // Indexing a QJsonValue with no such element gives an undefined value, and toObject() then
    // gives an empty object. The check that recentConversation is present therefore has to
    // accompany the one that recentNotes is absent, which an empty object would pass.
    const QJsonObject package =
        written.value(QLatin1String("agentSessions"))[0].toObject().value(QLatin1String("contextPackage")).toObject();
    EXPECT_TRUE(package.contains(QLatin1String("recentConversation")));
    EXPECT_FALSE(package.contains(QLatin1String("recentNotes")));
    EXPECT_EQ(written.value(QLatin1String("toolActionCandidates"))[0].toObject().value(QLatin1String("status")),
              QStringLiteral("awaitingConfirmation"));
    // This decode uses the system clock, so equality holds only if the times filled in on the
    // first load were written out. Ids made up for old notes have to be stored for the same
    // reason, or the second load would differ.
    EXPECT_EQ(decode(snapshot.encodeFile()), snapshot);
}

// One value changed in the full fixture: which changes fail the whole file, and which
// always read back.
TEST(AssistantSnapshot, WhichBadValuesFailTheFile)
{
    struct Case {
        QStringList path; // keys and array indexes down to the member to change
        QJsonValue value; // undefined: remove the member
        const char* error; // nullptr: the file still decodes
    };
    // Array indexes are passed as text like keys, for example "1" in notes[1]. The step is turned
    // into a number only when the node reached is an array.
    const auto p = [](std::initializer_list<const char*> steps) {
        QStringList path;
        for (const char* step : steps)
            path.append(QString::fromLatin1(step));
        return path;
    };
    const QJsonValue removed(QJsonValue::Undefined);
    // An expected error is the full message: the dotted path with array indexes in brackets, a
    // colon and the reason. The path {"notes", "1", "role"} thus reports as notes[1].role. The
    // rows with nullptr show the tolerant members: some enums accept unknown text, an unknown key
    // is ignored and a null list is accepted.
    const Case cases[] = {
        {p({"notes", "1", "role"}), QStringLiteral("robot"), "notes[1].role: unknown NoteRole value \"robot\""},
        {p({"notes", "0", "space"}), QStringLiteral("home"), "notes[0].space: unknown AssistantSpace value \"home\""},
        {p({"tasks", "0", "space"}), QStringLiteral("home"), "tasks[0].space: unknown AssistantSpace value \"home\""},
        {p({"userDictionary", "0", "bias"}), QStringLiteral("max"),
         "userDictionary[0].bias: unknown DictionaryBiasStrength value \"max\""},
        {p({"notes", "1", "assistantImageRouting", "predictedDisposition"}), QStringLiteral("sendTextAndImage"),
         "notes[1].assistantImageRouting.predictedDisposition: unknown AssistantImageDisposition value "
         "\"sendTextAndImage\""},
        {p({"notes", "2", "modelRequestAssembly", "userPrompt"}), removed,
         "notes[2].modelRequestAssembly.userPrompt: missing key"},
        {p({"agentSessions", "0", "needFrame", "surfaceIntent"}), QStringLiteral("chitchat"),
         "agentSessions[0].needFrame.surfaceIntent: unknown AssistantIntent value \"chitchat\""},
        {p({"agentSessions", "0", "contextPackage", "environment"}), removed,
         "agentSessions[0].contextPackage.environment: missing key"},
        {p({"conversationSessions", "1", "status"}), QStringLiteral("paused"),
         "conversationSessions[1].status: unknown ConversationSessionStatus value \"paused\""},
        {p({"transcriptionMetrics", "0", "stages", "1", "id"}), removed,
         "transcriptionMetrics[0].stages[1].id: missing key"},
        {p({"toolActionCandidates", "0", "status"}), 3, "toolActionCandidates[0].status: expected a string, found a number"},
        {p({"tasks"}), QJsonObject(), "tasks: expected an array, found an object"},
        {p({"updatedAt"}), 1741327509, "updatedAt: expected an ISO-8601 date, found a number"},
        // Never a failure:
        {p({"agentSessions", "0", "needFrame", "target"}), QStringLiteral("sidebar"), nullptr},
        {p({"agentSessions", "0", "needFrame", "requiredContext", "0"}), QStringLiteral("calendar"), nullptr},
        {p({"toolActionCandidates", "0", "toolName"}), QStringLiteral("openApp"), nullptr},
        {p({"conversationSessions", "0", "assistantChatState", "pendingAction", "toolName"}),
         QStringLiteral("openApp"), nullptr},
        {p({"toolActionCandidates", "0", "status"}), QStringLiteral("snoozed"), nullptr},
        {p({"notes", "0", "transcriptionContext", "mode"}), QStringLiteral("audio"), nullptr},
        {p({"notes", "0", "transcriptionPolishingStatus"}), QStringLiteral("timeout"), nullptr},
        {p({"notes", "0", "futureField"}), QStringLiteral("x"), nullptr},
        {p({"conversationSessions"}), QJsonValue(QJsonValue::Null), nullptr},
    };

    const QJsonObject full = QJsonDocument::fromJson(fixture("store-full.json")).object();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.join('.').toStdString());
        // Rebuild the object along the path with the one value changed.
        std::function<QJsonValue(const QJsonValue&, qsizetype)> change = [&](const QJsonValue& node, qsizetype depth) {
            // Recurses one step per level and rebuilds each container on the way out. For notes,
            // 1, role it copies the root object, then the array, then the note, sets role at depth
            // 2 and puts the copies back in turn. The lambda is held in a std::function because it
            // has to call itself.
            const QString& step = c.path[depth];
            const bool last = depth == c.path.size() - 1;
            if (node.isArray()) {
                // The array is a copy that detaches when written to, so the parsed fixture stays
                // unchanged for the next case. The index must exist in the fixture, since
                // operator[] does not extend the array.
                QJsonArray array = node.toArray();
                const int index = step.toInt();
                array[index] = last ? c.value : change(array[index], depth + 1);
                return QJsonValue(array);
            }
            QJsonObject object = node.toObject();
            // Removal is handled for object members only, so a path used with an undefined value
            // has to end in a key. An absent key such as futureField is added by the insert below.
            if (last && c.value.isUndefined())
                object.remove(step);
            else
                object.insert(step, last ? c.value : change(object.value(step), depth + 1));
            return QJsonValue(object);
        };
        const QByteArray bytes = QJsonDocument(change(full, 0).toObject()).toJson();
        QString error;
        const auto snapshot = AssistantSnapshot::decodeFile(bytes, Clock::system(), &error);
        if (c.error) {
            EXPECT_FALSE(snapshot);
            EXPECT_EQ(error, QString::fromUtf8(c.error));
        } else {
            EXPECT_TRUE(snapshot) << error.toStdString();
        }
    }
}

// An empty object, null members and missing members all lead to the same result as empty(). The
// same clock has to serve both sides of the comparison, because updatedAt is part of equality.
TEST(AssistantSnapshot, EmptyAndPartialFiles)
{
    SimulatedClock clock;
    const AssistantSnapshot fromEmpty = decode("{}", clock);
    EXPECT_EQ(fromEmpty, AssistantSnapshot::empty(clock));
    EXPECT_EQ(decode(R"({"notes": null, "tasks": null, "updatedAt": null})", clock), AssistantSnapshot::empty(clock));

    const AssistantSnapshot partial =
        decode(R"({"notes": [{"text": "a"}], "updatedAt": "2025-03-07T06:05:09Z"})", clock);
    EXPECT_EQ(partial.notes.size(), 1);
    EXPECT_EQ(partial.updatedAt, utc(2025, 3, 7, 6, 5, 9));
    EXPECT_TRUE(partial.userDictionary.isEmpty() && partial.toolActionCandidates.isEmpty());

    const QJsonObject written = AssistantSnapshot::empty(clock).toJson();
    // Seven lists and updatedAt make eight members. Empty lists are written as [] and not left
    // out, which the loop checks key by key.
    EXPECT_EQ(written.size(), 8);
    for (const char* key : {"notes", "tasks", "userDictionary", "agentSessions", "conversationSessions",
                            "transcriptionMetrics", "toolActionCandidates"})
        EXPECT_EQ(written.value(QLatin1String(key)), QJsonArray()) << key;

    const AssistantSnapshot first = AssistantSnapshot::empty(clock);
    // Moves time by one second between two calls, which shows that empty() reads the clock at each
    // call. One second is also the smallest step that survives a save.
    clock.advance(std::chrono::seconds(1));
    const AssistantSnapshot second = AssistantSnapshot::empty(clock);
    EXPECT_NE(first.updatedAt, second.updatedAt);
    EXPECT_EQ(first.notes, second.notes);
}

// The fraction is cut off, not rounded: 06:05:09.750 comes back as 06:05:09 and not as 06:05:10.
// Code that compares a loaded snapshot with one in memory must therefore use whole seconds.
TEST(AssistantSnapshot, FractionsOfASecondDoNotSurviveASave)
{
    AssistantSnapshot snapshot {.updatedAt = QDateTime(QDate(2025, 3, 7), QTime(6, 5, 9, 750), Qt::UTC)};
    snapshot.notes.append(AssistantNote {.text = QStringLiteral("x"), .createdAt = snapshot.updatedAt});
    const AssistantSnapshot loaded = decode(snapshot.encodeFile());
    EXPECT_EQ(loaded.updatedAt, utc(2025, 3, 7, 6, 5, 9));
    EXPECT_EQ(loaded.notes[0].createdAt, utc(2025, 3, 7, 6, 5, 9));
}

// Failure gives no snapshot plus a message, so a caller can tell a damaged file from an empty
// store. Zero bytes fail, while "{}" in the test above decodes to an empty snapshot.
TEST(AssistantSnapshot, UnreadableBytesAreReportedNotEmptied)
{
    QString error;
    EXPECT_FALSE(AssistantSnapshot::decodeFile("", Clock::system(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(AssistantSnapshot::decodeFile("{\"notes\": [", Clock::system(), &error));
    // Only the start of the message is fixed, which leaves the detail after it free to change.
    EXPECT_TRUE(error.startsWith(QStringLiteral("invalid JSON"))) << error.toStdString();
    EXPECT_FALSE(AssistantSnapshot::decodeFile("[]", Clock::system(), &error));
    // A wrong type at the root has no member path to name, so the message starts directly with the
    // reason.
    EXPECT_EQ(error, QStringLiteral("expected an object at the root"));
}
