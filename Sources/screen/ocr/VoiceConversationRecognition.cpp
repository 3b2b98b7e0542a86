/*
 * Turns the recognised lines of a header strip into one chat title or a reason word, with plain
 * functions that share no changing state. chooseTitle narrows the labels twice, to candidates
 * lying inside the strip and then to usable ones that could be a name, and passes both lists to
 * the rule of the profile. Landmarks are looked up among the candidates, because the usable list
 * leaves them out. stripSize gives the area the labels are measured in, and confirmed compares two
 * finished results.
 */
#include "screen/ocr/VoiceConversationRecognition.h"

#include "llm/sentcontext/VoiceConversationTitleRules.h"
#include "screen/AccessibilityTreeReader.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace VoiceConversationRecognition {

namespace {

constexpr qsizetype maximumTitleCharacters = 240;
// In points. It is both the strip's height and the lowest edge a candidate may have, so a change
// moves the two together.
constexpr double headerHeight = 60;
constexpr double sidebarFraction = 0.4;
constexpr double sidebarWidth = 330;

const QRegularExpression& searchPattern()
{
    static const QRegularExpression pattern(QStringLiteral(u"^(?:[QqO0⌕🔍]\\s*)?(?:搜索|Search)(?:\\s*\\(.*\\))?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

bool isNumbersOnly(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9\\s:.,]+$"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

QString cut(const QString& text)
{
    return AccessibilityTreeReader::leadingCharacters(text, maximumTitleCharacters);
}

bool isCandidate(const Label& label, double width)
{
    const QRectF& box = label.bounds;
    // The box must lie wholly inside the strip, so a line from 50 to 62 points is dropped.
    // Confidence is not tested here: a faintly read member count can still serve as a landmark.
    return box.left() >= 0 && box.right() <= width && box.top() >= 4 && box.bottom() <= headerHeight && box.height() >= 8
        && !label.text.trimmed().isEmpty();
}

bool isUsable(const Label& label)
{
    // Landmarks and bare numbers such as "12:30" drop out here, so a title is never the label that
    // anchors it.
    return label.confidence >= 0.45f && VoiceConversationTitleRules::isUsable(label.text, {}) && !isSearchLabel(label.text)
        && !descriptorKind(label.text) && !isNumbersOnly(label.text);
}

struct Anchor {
    QString kind;
    // The title found above the descriptor, not the descriptor itself.
    Label label;
};

VoiceConversationVisualTitle telegramTitle(const QList<Label>& candidates, const QList<Label>& usable)
{
    QList<Anchor> anchors;
    for (const Label& descriptor : candidates) {
        const auto kind = descriptorKind(descriptor.text);
        if (!kind)
            continue;
        const QRectF& d = descriptor.bounds;
        QList<Label> above;
        for (const Label& title : usable) {
            const QRectF& u = title.bounds;
            const double overlap = std::max(0.0, std::min(u.right(), d.right()) - std::max(u.left(), d.left()));
            const double gap = d.top() - u.bottom();
            // Overlap is measured against the narrower box, so a short name above a long
            // descriptor qualifies. For a title 14 points high and a descriptor of 12, the gap may
            // run from -2 (boxes slightly overlapping) to 25.2.
            if (overlap >= 0.4 * std::min(u.width(), d.width()) && gap >= -2 && gap <= 1.8 * std::max(u.height(), d.height()))
                above.append(title);
        }
        if (above.isEmpty())
            continue;
        std::stable_sort(above.begin(), above.end(), [](const Label& left, const Label& right) { return left.bounds.bottom() > right.bounds.bottom(); });
        // The nearest text is first after the sort. If another one ends less than 2 points from
        // it, neither can be preferred and the descriptor gives no anchor. Skipping the first
        // element relies on the empty check above.
        const bool ambiguous = std::any_of(above.cbegin() + 1, above.cend(),
            [&](const Label& other) { return std::abs(other.bounds.bottom() - above.first().bounds.bottom()) < 2; });
        if (!ambiguous)
            anchors.append({*kind, above.first()});
    }

    const auto ofKind = [&](const QString& kind) {
        QList<Anchor> found;
        std::copy_if(anchors.cbegin(), anchors.cend(), std::back_inserter(found), [&](const Anchor& anchor) { return anchor.kind == kind; });
        return found;
    };
    const QList<Anchor> topics = ofKind(QStringLiteral("topic"));
    const QList<Anchor> groups = ofKind(QStringLiteral("group"));
    // The topic's title must start to the right of where the group's title ends; presence anchors
    // are not counted here. "Team" and "Plans" become "Team / Plans".
    if (topics.size() == 1 && groups.size() == 1 && topics.first().label.bounds.left() > groups.first().label.bounds.right()) {
        return {cut(groups.first().label.text + QStringLiteral(" / ") + topics.first().label.text), QStringLiteral("ocr_workspace_topic")};
    }
    // A message count alone would name a topic without its group, so it gives no title.
    if (anchors.size() == 1 && anchors.first().kind != QStringLiteral("topic")) {
        // For a title ending at 200 and 16 points high, usable text starting beyond 216 withdraws
        // it.
        const QRectF& anchor = anchors.first().label.bounds;
        // Another usable text far right of the title may be the real one.
        const bool textFarRight = std::any_of(usable.cbegin(), usable.cend(),
            [&](const Label& other) { return other.bounds.left() > anchor.right() + anchor.height(); });
        if (!textFarRight)
            return {cut(anchors.first().label.text), QStringLiteral("ocr_anchored_header")};
    }
    return {std::nullopt, QStringLiteral("telegram_identity_anchors_unavailable")};
}

VoiceConversationVisualTitle wechatTitle(const QList<Label>& candidates, const QList<Label>& usable)
{
    QList<Label> searches;
    std::copy_if(candidates.cbegin(), candidates.cend(), std::back_inserter(searches), [](const Label& label) { return isSearchLabel(label.text); });
    // Without exactly one search field there is no fixed point to measure from.
    if (searches.size() != 1)
        return {std::nullopt, QStringLiteral("search_anchor_unavailable")};
    const QRectF& s = searches.first().bounds;
    QList<Label> beside;
    for (const Label& title : usable) {
        const QRectF& u = title.bounds;
        // For a search label ending at 180 and 14 points high, the title must start beyond 208,
        // with the two centres no further apart vertically than the taller box's height. Two such
        // texts are as useless as none.
        if (u.left() > s.right() + 2 * s.height() && std::abs(u.center().y() - s.center().y()) <= std::max(u.height(), s.height()))
            beside.append(title);
    }
    if (beside.size() == 1)
        return {cut(beside.first().text), QStringLiteral("ocr_anchored_header")};
    return {std::nullopt, QStringLiteral("ambiguous_or_missing_header")};
}

} // namespace

std::optional<Profile> resolve(const QString& bundleIdentifier)
{
    // Keys must be written in lower case, since the identifier is lower-cased before the
    // comparison.
    static const std::pair<const char*, Profile> bundles[] = {
        {"com.tencent.xinwechat", Profile::wechat},
        {"com.tencent.wechat", Profile::wechat},
        {"ru.keepcoder.telegram", Profile::telegram},
        {"ph.telegra.telegraph", Profile::telegram},
        {"com.bytedance.macos.feishu", Profile::feishu},
        {"com.bytedance.feishu", Profile::feishu},
        {"com.bytedance.lark", Profile::feishu},
        {"com.hnc.discord", Profile::discord},
        {"com.openai.codex", Profile::codex},
    };
    const QString key = bundleIdentifier.toLower();
    for (const auto& [bundle, profile] : bundles) {
        if (key == QLatin1String(bundle))
            return profile;
    }
    return std::nullopt;
}

std::optional<QString> descriptorKind(const QString& text)
{
    // The patterns see trimmed, lower-cased text and need something before the word: "1,204
    // Members" is a group, "Members" alone is nothing. The Russian stems accept any ending.
    static const QRegularExpression group(QStringLiteral(u"^[0-9,. ]+\\s*(members?|subscribers?|participants?|位?成员|人|участник.*)$"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression topic(QStringLiteral(u"^[0-9,. ]+\\s*(messages?|条?消息|сообщени.*)$"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QStringList presence {QStringLiteral("online"), QStringLiteral("last seen recently"), QStringLiteral(u"在线"),
        QStringLiteral(u"最近上线"), QStringLiteral(u"был(а) недавно")};
    const QString normalized = text.trimmed().toLower();
    if (group.match(normalized).hasMatch())
        return QStringLiteral("group");
    if (topic.match(normalized).hasMatch())
        return QStringLiteral("topic");
    if (presence.contains(normalized))
        return QStringLiteral("presence");
    return std::nullopt;
}

bool isSearchLabel(const QString& text)
{
    return searchPattern().match(text).hasMatch();
}

VoiceConversationVisualTitle chooseTitle(const QList<Label>& labels, Profile profile, double width)
{
    // The other profiles have no header rule, so their labels are not even looked at.
    if (profile != Profile::wechat && profile != Profile::telegram)
        return {std::nullopt, QStringLiteral("selected_accessibility_required")};
    QList<Label> candidates;
    std::copy_if(labels.cbegin(), labels.cend(), std::back_inserter(candidates), [&](const Label& label) { return isCandidate(label, width); });
    QList<Label> usable;
    std::copy_if(candidates.cbegin(), candidates.cend(), std::back_inserter(usable), [](const Label& label) { return isUsable(label); });
    return profile == Profile::telegram ? telegramTitle(candidates, usable) : wechatTitle(candidates, usable);
}

QString failureReason(RecognitionError error)
{
    switch (error) {
    case RecognitionError::permissionMissing:
        return QStringLiteral("screen_capture_permission_missing");
    case RecognitionError::windowChanged:
        return QStringLiteral("capture_window_unavailable");
    case RecognitionError::captureFailed:
        return QStringLiteral("header_capture_failed");
    case RecognitionError::staleFrame:
        return QStringLiteral("header_frame_stale");
    case RecognitionError::cancelled:
        return QStringLiteral("recognition_cancelled");
    case RecognitionError::other:
        break;
    }
    return QStringLiteral("visual_capture_unavailable");
}

QSizeF stripSize(QSizeF windowSize, bool sidebar)
{
    // A window 700 points wide gives a sidebar of 280; from 825 points on it stays at 330. The
    // sidebar keeps the full window height.
    if (sidebar)
        return {std::min(windowSize.width() * sidebarFraction, sidebarWidth), windowSize.height()};
    return {windowSize.width(), std::min(windowSize.height(), headerHeight)};
}

VoiceConversationVisualTitle confirmed(const VoiceConversationVisualTitle& first, const VoiceConversationVisualTitle& second, bool sameWindow)
{
    // A failed first reading keeps its own reason, whatever the second one found.
    if (!first.title)
        return first;
    // A missing second title counts as a change too, and its own reason is replaced. Titles are
    // compared after the cut to 240 characters.
    if (!sameWindow || !second.title || *second.title != *first.title)
        return {std::nullopt, QStringLiteral("header_changed_during_recognition")};
    return second;
}

} // namespace VoiceConversationRecognition
