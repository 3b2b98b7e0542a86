#pragma once

#include "model/json/EnumStrings.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// The outcome of reading a chat window's header: a title only with one of the two
// "ocr_" reasons, otherwise the reason why none was found.
struct VoiceConversationVisualTitle {
    std::optional<QString> title;
    QString reason;

    friend bool operator==(const VoiceConversationVisualTitle&, const VoiceConversationVisualTitle&) = default;
};

// Picks a chat conversation's title out of the text recognised in its window's header,
// with the header layout of each chat application. Conservative: a title must sit next
// to a landmark of the header (a search field, a member or message count, a presence line).
namespace VoiceConversationRecognition {

enum class Profile { wechat, telegram, feishu, discord, codex };

// One recognised line of the header strip, in points from the strip's top-left corner.
struct Label {
    QString text;
    float confidence = 0;
    QRectF bounds;
};

enum class RecognitionError { permissionMissing, windowChanged, captureFailed, staleFrame, cancelled, other };

// The profile of a bundle identifier, compared lower-cased.
std::optional<Profile> resolve(const QString& bundleIdentifier);
VoiceConversationVisualTitle chooseTitle(const QList<Label>& labels, Profile profile, double width);
// "group" (a member count), "topic" (a message count), "presence" ("online", ...) or none.
std::optional<QString> descriptorKind(const QString& text);
// "搜索", "Search", "Q 搜索", "Search (⌘K)", ...
bool isSearchLabel(const QString& text);
QString failureReason(RecognitionError error);
// The strip captured of a window of this size: the header's top 60 points, or the
// sidebar's left 40 % up to 330 points.
QSizeF stripSize(QSizeF windowSize, bool sidebar);
// The title of two readings taken one after the other; they must agree, and so must
// the windows they were read from.
VoiceConversationVisualTitle confirmed(const VoiceConversationVisualTitle& first, const VoiceConversationVisualTitle& second,
    bool sameWindow);

} // namespace VoiceConversationRecognition

template <>
struct EnumTraits<VoiceConversationRecognition::Profile> {
    static constexpr const char* typeName = "VoiceConversationRecognition::Profile";
    static constexpr EnumName<VoiceConversationRecognition::Profile> names[] = {
        {VoiceConversationRecognition::Profile::wechat, "wechat"},
        {VoiceConversationRecognition::Profile::telegram, "telegram"},
        {VoiceConversationRecognition::Profile::feishu, "feishu"},
        {VoiceConversationRecognition::Profile::discord, "discord"},
        {VoiceConversationRecognition::Profile::codex, "codex"},
    };
};
