#include "model/context/AccessibilityTreeNode.h"

QString AccessibilityTreeNode::compactText() const
{
    QStringList parts;
    for (const std::optional<QString>* text : {&title, &valuePreview, &description}) {
        if (!*text)
            continue;
        const QString trimmed = (*text)->trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    return parts.join(QLatin1Char(' '));
}

QJsonObject AccessibilityTreeNode::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void AccessibilityTreeNode::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("role", role)
        .set("subrole", subrole)
        .set("title", title)
        .set("valuePreview", valuePreview)
        .set("description", description)
        .set("identifier", identifier)
        .set("frameDescription", frameDescription)
        .set("isFocused", isFocused)
        .set("isSelected", isSelected)
        .set("isEnabled", isEnabled)
        .set("children", children);
}

AccessibilityTreeNode AccessibilityTreeNode::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AccessibilityTreeNode AccessibilityTreeNode::readJson(const JsonReader& json)
{
    AccessibilityTreeNode node;
    node.id = json.required<QString>("id");
    node.role = json.optional<QString>("role");
    node.subrole = json.optional<QString>("subrole");
    node.title = json.optional<QString>("title");
    node.valuePreview = json.optional<QString>("valuePreview");
    node.description = json.optional<QString>("description");
    node.identifier = json.optional<QString>("identifier");
    node.frameDescription = json.optional<QString>("frameDescription");
    node.isFocused = json.optional<bool>("isFocused");
    node.isSelected = json.optional<bool>("isSelected");
    node.isEnabled = json.optional<bool>("isEnabled");
    node.children = json.required<QList<AccessibilityTreeNode>>("children");
    return node;
}
