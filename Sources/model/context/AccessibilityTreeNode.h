#pragma once

#include "model/json/JsonFieldCoder.h"

#include <QList>

// One element of an accessibility tree read; `id` is its path in the tree.
struct AccessibilityTreeNode {
    QString id;
    std::optional<QString> role;
    std::optional<QString> subrole;
    std::optional<QString> title;
    std::optional<QString> valuePreview;
    std::optional<QString> description;
    std::optional<QString> identifier;
    std::optional<QString> frameDescription;
    std::optional<bool> isFocused;
    std::optional<bool> isSelected;
    std::optional<bool> isEnabled;
    QList<AccessibilityTreeNode> children;

    // Title, value and description, each trimmed, the non-empty ones joined by one space.
    QString compactText() const;

    QJsonObject toJson() const;
    void writeJson(JsonWriter& json) const;
    static AccessibilityTreeNode fromJson(const QJsonObject& object, const Clock& clock);
    static AccessibilityTreeNode readJson(const JsonReader& json);
    friend bool operator==(const AccessibilityTreeNode&, const AccessibilityTreeNode&) = default;
};
