/*
 * Converts a task frame to and from JSON. Writing stores the fields unchanged; reading goes key by
 * key and fills in what is missing, with a second fallback for an empty goal or action. A frame
 * written with either of these empty can therefore come back different.
 */
#include "model/assistant/TaskFrame.h"

QJsonObject TaskFrame::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void TaskFrame::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("rawText", rawText)
        .set("surfaceIntent", surfaceIntent)
        .set("trueGoal", trueGoal)
        .set("object", object)
        .set("source", source)
        .set("target", target)
        .set("requiredContext", requiredContext)
        .set("missingInfo", missingInfo)
        .set("riskLevel", riskLevel)
        .set("confidence", confidence)
        .set("suggestedAction", suggestedAction)
        .set("requiresConfirmation", requiresConfirmation)
        .set("space", space)
        .set("createdAt", createdAt);
}

TaskFrame TaskFrame::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

TaskFrame TaskFrame::readJson(const JsonReader& json)
{
    TaskFrame frame;
    // The newly built frame already has a random id, which serves when none is stored.
    frame.id = json.value("id", frame.id);
    // Has to be read before trueGoal, which falls back on it: rawText "buy milk" without a
    // trueGoal gives the goal "buy milk".
    frame.rawText = json.value("rawText", QString());
    frame.surfaceIntent = json.value("surfaceIntent", AssistantIntent::assistantChat);
    frame.trueGoal = json.value("trueGoal", QString());
    // Only an empty goal or action is replaced; one made of spaces stays.
    if (frame.trueGoal.isEmpty())
        frame.trueGoal = frame.rawText;
    frame.object = json.value("object", QString());
    frame.source = json.value("source", ContentSource::unknown);
    // A missing target gives chatAndOverlay, whereas an unknown stored string gives chat through
    // EnumTraits.
    frame.target = json.value("target", AnswerTarget::chatAndOverlay);
    frame.requiredContext = json.value("requiredContext", QList<RequiredContext>());
    frame.missingInfo = json.value("missingInfo", QStringList());
    frame.riskLevel = json.value("riskLevel", RiskLevel::low);
    // Written out instead of passing frame.confidence, which starts at 0.7 for frames made in
    // code.
    frame.confidence = json.value("confidence", 0.6);
    frame.suggestedAction = json.value("suggestedAction", QString());
    if (frame.suggestedAction.isEmpty())
        frame.suggestedAction = QStringLiteral("answerInChat");
    frame.requiresConfirmation = json.value("requiresConfirmation", false);
    frame.space = json.value("space", AssistantSpace::global);
    frame.createdAt = json.value("createdAt", json.now());
    return frame;
}
