#include "screen/EvaluationNavigation.h"

#include "screen/AccessibilityTreeReader.h"
#include "screen/ocr/ConversationIdentityReader.h"

#include <algorithm>

namespace {

const QString discordBundle = QStringLiteral("com.hnc.discord");
constexpr int levelsUp = 3;
constexpr int rowGroups = 30;
constexpr int rowsPerGroup = 4;

} // namespace

QList<EvaluationNavigationChoice> EvaluationNavigation::choices(AccessibilityService& service, const Clock& clock, const QString& bundle,
    const std::optional<ConversationIdentity>& remembered)
{
    if (bundle.toLower() != discordBundle || !remembered || !remembered->selection)
        return {};
    const ConversationIdentityReader reader(service, clock);
    const AccessibleElement selection = *remembered->selection;
    AccessibleElement current = selection;
    for (int level = 0; level < levelsUp; ++level) {
        const auto parent = AccessibilityTreeReader::elementAttribute(service, current, AccessibilityAttribute::parent,
            ConversationIdentityReader::visitTimeout);
        if (!parent)
            return {};
        QList<EvaluationNavigationChoice> found;
        const QList<AccessibleElement> groups = reader.children(*parent).mid(0, rowGroups);
        for (const AccessibleElement& group : groups) {
            for (const AccessibleElement& row : reader.children(group).mid(0, rowsPerGroup)) {
                const QStringList classes = reader.arrayAttribute(row, AccessibilityAttribute::domClassList);
                const bool interactive = std::any_of(classes.cbegin(), classes.cend(),
                    [](const QString& name) { return name.startsWith(QStringLiteral("interactive__")); });
                if (!interactive || !reader.isDiscordConversationRow(row))
                    continue;
                for (const AccessibleElement& child : reader.children(row)) {
                    if (reader.stringAttribute(child, AccessibilityAttribute::role) == QStringLiteral("AXLink")) {
                        found.append({child, row == selection});
                        break;
                    }
                }
            }
        }
        const bool hasCurrent = std::any_of(found.cbegin(), found.cend(), [](const EvaluationNavigationChoice& choice) { return choice.isCurrent; });
        if (found.size() >= 2 && hasCurrent)
            return found;
        current = *parent;
    }
    return {};
}

bool EvaluationNavigation::select(AccessibilityService& service, const std::optional<RunningApplication>& frontmost,
    const EvaluationNavigationChoice& choice)
{
    if (!frontmost || frontmost->bundleIdentifier.value_or(QString()).toLower() != discordBundle)
        return false;
    return service.performAction(choice.element, AccessibilityAction::press, ConversationIdentityReader::visitTimeout);
}
