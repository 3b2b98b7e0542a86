/*
 * Checks the JSON coding, defaults and expiry rules of agent sessions, tool action candidates,
 * conversation sessions, pending actions and overlay placements. Most tests take a valid object,
 * change one member with withMember, and compare the decoding error word for word, so the path and
 * the reason in the message are part of what is fixed. Records made in code are tested apart from
 * decoded ones, because their defaults can differ. Where a default comes from the clock, the test
 * passes a SimulatedClock and compares with its time.
 */
#include "ModelTestSupport.h"
#include "model/assistant/AgentSession.h"
#include "model/assistant/ConversationSession.h"
#include "model/context/OverlayPlacementSuggestion.h"
#include "model/assistant/ToolActionCandidate.h"

namespace {

// The frame holds only its text and the context package only an environment, so a session decodes
// from this only while both nested records accept the rest as missing.
const char* const agentSessionJson = R"({
    "id": "6A1E2C3D-4B5F-4A6B-8C7D-9E0F1A2B3C4D",
    "needFrame": {"rawText": "总结一下"},
    "contextPackage": {"environment": {"capturedAt": "2025-03-07T06:05:09Z", "wakeSource": "manual"}},
    "steps": [{"id": "0F6C1A4E-3B8D-4C2A-9E51-7D2B6A8C4F10", "index": 0, "phase": "think", "thought": "t",
               "action": "", "observation": "", "createdAt": "2025-03-07T06:05:09Z"}],
    "status": "needsConfirmation",
    "createdAt": "2025-03-07T06:05:09Z"
})";

// The two dates are a minute apart, so mixing them up while decoding or encoding would show when
// the written object is compared with this one.
const char* const conversationJson = R"({
    "id": "6A1E2C3D-4B5F-4A6B-8C7D-9E0F1A2B3C4D", "kind": "assistantChat", "status": "abandoned",
    "title": "t", "latestGoal": "g", "screenshotPaths": [],
    "createdAt": "2025-03-07T06:05:09Z", "updatedAt": "2025-03-07T06:06:09Z"
})";

// Takes the object by value and returns the changed copy, so one fixture can serve several cases
// and calls can be nested to reach inner objects.
QJsonObject withMember(QJsonObject object, const char* key, const QJsonValue& value)
{
    // An undefined value is the sign to remove the key, while a JSON null is inserted as it is.
    // That keeps "missing key" and "null value" apart as separate cases.
    if (value.isUndefined())
        object.remove(QLatin1String(key));
    else
        object.insert(QLatin1String(key), value);
    return object;
}

} // namespace

TEST(AgentSession, OptionalTextsAreLeftOutAndEverythingElseIsRequired)
{
    SimulatedClock clock; // whole seconds, so the frame's filled-in time survives the round trip
    const QJsonObject object = jsonObject(agentSessionJson);
    const AgentSession session = AgentSession::fromJson(object, clock);
    EXPECT_EQ(session.finalText, std::nullopt);
    EXPECT_EQ(session.completedAt, std::nullopt);
    EXPECT_EQ(session.status, AgentSessionStatus::needsConfirmation);
    const QJsonObject written = session.toJson();
    EXPECT_FALSE(written.contains(QLatin1String("finalText")));
    EXPECT_FALSE(written.contains(QLatin1String("completedAt")));
    // The frame's creation time is part of the written object by now, so this decode gives an
    // equal session without being handed the clock again.
    EXPECT_EQ(AgentSession::fromJson(written), session);

    // A session without steps is valid as long as the list is there; only a missing key is an
    // error.
    EXPECT_EQ(decodingError<AgentSession>(withMember(object, "steps", QJsonArray())), std::nullopt);
    EXPECT_EQ(decodingError<AgentSession>(withMember(object, "steps", QJsonValue::Undefined)),
              QStringLiteral("steps: missing key"));
    EXPECT_EQ(decodingError<AgentSession>(withMember(object, "status", QStringLiteral("paused"))),
              QStringLiteral("status: unknown AgentSessionStatus value \"paused\""));
    QJsonArray steps = object.value(QLatin1String("steps")).toArray();
    // Assigning through the index changes this copy of the array, which is then put into a copy of
    // the session. "Think" differs from "think" only in its capital, so phase names are matched by
    // case.
    steps[0] = withMember(steps[0].toObject(), "phase", QStringLiteral("Think"));
    EXPECT_EQ(decodingError<AgentSession>(withMember(object, "steps", steps)),
              QStringLiteral("steps[0].phase: unknown AgentStepPhase value \"Think\""));
}

TEST(ToolActionCandidate, CandidateWithOnlyToolAndFrame)
{
    SimulatedClock clock;
    const auto candidate = ToolActionCandidate::fromJson(
        jsonObject(R"({"toolName": "sendMessage", "needFrame": {"rawText": "发给他"}})"), clock);
    // The object has no id, so decoding has to make one up.
    EXPECT_FALSE(candidate.id.isNull());
    EXPECT_EQ(candidate.toolName, ToolName::sendMessage);
    EXPECT_EQ(candidate.rawUserText, QString());
    EXPECT_EQ(candidate.reason, QString());
    EXPECT_EQ(candidate.status, ToolActionStatus::proposed);
    // Holds only while the simulated clock stands still between decoding and this call.
    EXPECT_EQ(candidate.createdAt, clock.now());
    EXPECT_EQ(candidate.updatedAt, candidate.createdAt);
    // Without a stored expiry a candidate lasts one day, 86400 seconds, from its creation.
    EXPECT_EQ(candidate.expiresAt, candidate.createdAt.addSecs(86400));

    const auto stored = ToolActionCandidate::fromJson(
        jsonObject(R"({"toolName": "bash", "needFrame": {}, "createdAt": "2024-11-02T09:30:00Z"})"), clock);
    // With a stored creation time the other two dates follow that time and not the clock: created
    // on 2 November at 09:30, updated at the same moment, expired on 3 November at 09:30.
    EXPECT_EQ(stored.updatedAt, utc(2024, 11, 2, 9, 30));
    EXPECT_EQ(stored.expiresAt, utc(2024, 11, 3, 9, 30));
}

TEST(ToolActionCandidate, StatusAndToolNameDecoding)
{
    struct Case {
        // The inside of a JSON object without its braces; the loop below adds them and merges the
        // members into a valid candidate.
        const char* members;
        std::optional<ToolActionStatus> status; // none: fails
        const char* error = nullptr;
    };
    // A status that is null or an unknown word becomes proposed, and so does "Approved", because
    // case counts. A status of another JSON type still fails. The last three rows give a valid
    // status so that the other member is the only possible cause of the error.
    const Case cases[] = {
        {R"("status": "pendingConfirmation")", ToolActionStatus::awaitingConfirmation},
        {R"("status": "denied")", ToolActionStatus::denied},
        {R"("status": "Approved")", ToolActionStatus::proposed},
        {R"("status": null)", ToolActionStatus::proposed},
        {R"("status": "someday")", ToolActionStatus::proposed},
        {R"("status": 2)", std::nullopt, "status: expected a string, found a number"},
        {R"("status": "denied", "toolName": 5)", std::nullopt, "toolName: expected a string, found a number"},
        {R"("status": "denied", "toolName": null)", std::nullopt, "toolName: null value"},
        {R"("status": "denied", "needFrame": {"riskLevel": "extreme"})", std::nullopt,
         "needFrame.riskLevel: unknown RiskLevel value \"extreme\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        QJsonObject object = jsonObject(R"({"toolName": "webFetch", "needFrame": {}})");
        // Starting with a QByteArray makes each + join byte arrays, which plain character pointers
        // can't do. The temporary lives until the end of the full expression, so the pointer is
        // still valid while jsonObject parses the text.
        const QJsonObject extra = jsonObject((QByteArray("{") + c.members + "}").constData());
        // Inserting replaces an existing key, so a row can override toolName or needFrame of the
        // base object.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            object.insert(it.key(), it.value());
        if (!c.status) {
            EXPECT_EQ(decodingError<ToolActionCandidate>(object), QString::fromUtf8(c.error));
            continue;
        }
        const auto candidate = ToolActionCandidate::fromJson(object);
        EXPECT_EQ(candidate.status, *c.status);
        // "pendingConfirmation" is accepted when reading but must not be written: the first row
        // comes back out under the name of the status it was decoded to.
        EXPECT_NE(candidate.toJson().value(QLatin1String("status")).toString(), QStringLiteral("pendingConfirmation"));
    }
    // "openApp" is read as answerInChat and also written that way, so the stored name is gone
    // after one round trip.
    const auto retired = ToolActionCandidate::fromJson(jsonObject(R"({"toolName": "openApp", "needFrame": {}})"));
    EXPECT_EQ(retired.toolName, ToolName::answerInChat);
    EXPECT_EQ(retired.toJson().value(QLatin1String("toolName")).toString(), QStringLiteral("answerInChat"));
}

TEST(ToolActionCandidate, MadeInCodeAndExpiry)
{
    const QDateTime created = utc(2025, 3, 7, 6);
    // Neither updatedAt nor expiresAt is given, so both have to be derived from createdAt.
    const ToolActionCandidate candidate {.toolName = ToolName::deleteData,
                                         .rawUserText = QStringLiteral("删掉"),
                                         .needFrame = {.suggestedAction = QStringLiteral("deleteData"), .createdAt = created},
                                         .reason = QStringLiteral("需要确认"),
                                         .createdAt = created};
    // No status was set above. A candidate made in code starts out awaiting confirmation, whereas
    // one decoded from JSON without a status starts as proposed.
    EXPECT_EQ(candidate.status, ToolActionStatus::awaitingConfirmation);
    EXPECT_EQ(candidate.updatedAt, created);
    EXPECT_EQ(candidate.expiresAt, created.addSecs(86400));
    // An expiry that is given wins over the one-day default.
    const ToolActionCandidate explicitExpiry {.createdAt = created, .expiresAt = created.addSecs(60)};
    EXPECT_EQ(explicitExpiry.expiresAt, created.addSecs(60));
    EXPECT_EQ(roundTrip(candidate), candidate);

    struct Case {
        ToolActionStatus status;
        std::optional<QDateTime> expiresAt;
        bool stale;
    };
    const QDateTime now = created.addSecs(3600);
    // The limit is inclusive: a candidate that expires exactly now is already stale, one with a
    // second left is not. Without an expiry it does not go stale, and a denied, executing or
    // expired candidate is not stale even though its time has passed.
    const Case cases[] = {
        {ToolActionStatus::proposed, now, true},
        {ToolActionStatus::awaitingConfirmation, now.addSecs(-1), true},
        {ToolActionStatus::approved, now.addSecs(1), false},
        {ToolActionStatus::awaitingConfirmation, std::nullopt, false},
        {ToolActionStatus::denied, now.addSecs(-1), false},
        {ToolActionStatus::executing, now.addSecs(-1), false},
        {ToolActionStatus::expired, now.addSecs(-1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.status).toStdString());
        ToolActionCandidate open = candidate;
        open.status = c.status;
        open.expiresAt = c.expiresAt;
        EXPECT_EQ(open.isStale(now), c.stale);
    }
}

TEST(ConversationSession, OptionalStatesAreLeftOutAndListsAreRequired)
{
    const QJsonObject object = jsonObject(conversationJson);
    const ConversationSession session = ConversationSession::fromJson(object);
    EXPECT_EQ(session.latestAppName, std::nullopt);
    EXPECT_EQ(session.assistantChatState, std::nullopt);
    EXPECT_EQ(session.aggregateJoinedPeopleState, std::nullopt);
    EXPECT_EQ(session.status, ConversationSessionStatus::abandoned);
    // Equality with the input shows two things at once: the absent optional states are not
    // written, and the dates come out in the same text form they had.
    EXPECT_EQ(session.toJson(), object);
    EXPECT_EQ(decodingError<ConversationSession>(withMember(object, "screenshotPaths", QJsonValue::Undefined)),
              QStringLiteral("screenshotPaths: missing key"));
    EXPECT_EQ(decodingError<ConversationSession>(withMember(object, "kind", QStringLiteral("groupChat"))),
              QStringLiteral("kind: unknown ConversationSessionKind value \"groupChat\""));
}

TEST(ConversationSession, NestedStatesAreStrict)
{
    const QJsonObject object = jsonObject(conversationJson);
    const QJsonObject action = jsonObject(R"({"toolName": "webSearch", "arguments": {"query": "天气"},
        "missingFields": ["city"], "createdAt": "2025-03-07T06:05:09Z", "updatedAt": "2025-03-07T06:05:09Z"})");
    const QJsonObject chat = jsonObject(R"({"noteIDs": [], "retainedScreenshotPaths": []})");
    // The expiry of a pending action is required in JSON. A tool action candidate fills in a
    // missing one, and so does a pending action made in code.
    EXPECT_EQ(decodingError<ConversationSession>(
                  withMember(object, "assistantChatState", withMember(chat, "pendingAction", action))),
              QStringLiteral("assistantChatState.pendingAction.expiresAt: missing key"));
    // The expiry is added first so that decoding can't fail on it, which leaves the number among
    // the arguments as the only error. Argument values have to be strings, so 5 is refused and not
    // turned into "5".
    QJsonObject badArguments = withMember(action, "expiresAt", QStringLiteral("2025-03-07T06:35:09Z"));
    badArguments = withMember(badArguments, "arguments", jsonObject(R"({"query": "天气", "limit": 5})"));
    EXPECT_EQ(decodingError<ConversationSession>(
                  withMember(object, "assistantChatState", withMember(chat, "pendingAction", badArguments))),
              QStringLiteral("assistantChatState.pendingAction.arguments.limit: expected a string, found a number"));

    // The key "extra" belongs to no field; decoding ignores it and does not fail.
    const QJsonObject people = jsonObject(
        R"({"processedScreenshotPaths": [], "confirmedNames": [], "uncertainRecordCount": 0, "extra": true})");
    const auto joined = ConversationSession::fromJson(withMember(object, "aggregateJoinedPeopleState", people));
    // ASSERT stops the test here if the state is missing, since the next line dereferences the
    // optional.
    ASSERT_TRUE(joined.aggregateJoinedPeopleState);
    EXPECT_EQ(joined.aggregateJoinedPeopleState->uncertainRecordCount, 0);
    // Decoded on its own, the state reports a path without the session's key in front.
    EXPECT_EQ(decodingError<AggregateJoinedPeopleState>(withMember(people, "uncertainRecordCount", QJsonValue::Undefined)),
              QStringLiteral("uncertainRecordCount: missing key"));
}

TEST(PendingAssistantAction, DefaultsAndExpiry)
{
    const QDateTime created = utc(2025, 3, 7, 6);
    const PendingAssistantAction action {.toolName = ToolName::webSearch, .missingFields = {"city"},
                                         .createdAt = created};
    EXPECT_TRUE(action.arguments.isEmpty());
    EXPECT_EQ(action.updatedAt, created);
    // A pending action lasts half an hour, 1800 seconds, from its creation. The limit is
    // inclusive: at 1799 seconds it is still valid, at 1800 it has expired.
    EXPECT_EQ(action.expiresAt, created.addSecs(1800));
    EXPECT_FALSE(action.hasExpired(created.addSecs(1799)));
    EXPECT_TRUE(action.hasExpired(created.addSecs(1800)));
    ConversationSession session {.kind = ConversationSessionKind::assistantChat,
                                 .title = QStringLiteral("天气"),
                                 .latestGoal = QStringLiteral("查天气"),
                                 .assistantChatState = AssistantChatSessionState {.pendingAction = action},
                                 .createdAt = created};
    EXPECT_EQ(session.updatedAt, created);
    // The nested action's derived dates are written out as well, so they must come back equal.
    EXPECT_EQ(roundTrip(session), session);
}

TEST(OverlayPlacementSuggestion, RequiredKeysAndSides)
{
    const QJsonObject object = jsonObject(R"({"x": 0.1, "y": -0.2, "width": 1.5, "height": 0.3,
        "preferredSide": "auto", "confidence": 0.8, "reason": "错误提示框"})");
    const auto placement = OverlayPlacementSuggestion::fromJson(object);
    // The JSON name is "auto", a reserved word in C++, so the enumerator has another name and the
    // two need an explicit mapping.
    EXPECT_EQ(placement.preferredSide, OverlayPreferredSide::automatic);
    // A negative position and a width above 1 are kept as they are: decoding does not clamp the
    // rectangle.
    EXPECT_EQ(placement.y, -0.2);
    EXPECT_EQ(placement.width, 1.5);
    EXPECT_EQ(placement.toJson(), object);
    // The reason is the one key tested here that may be missing; the others below are reported as
    // errors.
    EXPECT_EQ(OverlayPlacementSuggestion::fromJson(withMember(object, "reason", QJsonValue::Undefined)).reason,
              std::nullopt);
    EXPECT_EQ(decodingError<OverlayPlacementSuggestion>(withMember(object, "confidence", QJsonValue::Undefined)),
              QStringLiteral("confidence: missing key"));
    EXPECT_EQ(decodingError<OverlayPlacementSuggestion>(withMember(object, "height", QJsonValue::Undefined)),
              QStringLiteral("height: missing key"));
    EXPECT_EQ(decodingError<OverlayPlacementSuggestion>(withMember(object, "preferredSide", QStringLiteral("center"))),
              QStringLiteral("preferredSide: unknown OverlayPreferredSide value \"center\""));
    // An outcome with only an answer has no placement, not a default one.
    EXPECT_EQ(VisionAnalysisOutcome {.answerText = QStringLiteral("答")}.overlayPlacement, std::nullopt);
}
