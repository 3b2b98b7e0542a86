#include "insertion/ChatComposerLocator.h"

#include "diagnostics/AppLogger.h"
#include "insertion/EditableElementLocator.h"
#include "screen/AccessibilityTreeReader.h"

#include <QRegularExpression>

namespace ChatComposerLocator {

namespace {

namespace AX = AccessibilityAttribute;
constexpr AccessibilityService::Timeout windowReadTimeout {50};

bool containsAny(const QString& text, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        if (text.contains(QString::fromUtf8(needle)))
            return true;
    }
    return false;
}

bool isSecure(const AccessibilityTreeNode& node)
{
    const QString secure = QStringLiteral("AXSecureTextField");
    return node.role == secure || node.subrole == secure;
}

std::optional<QRectF> windowFrame(AccessibilityService& service, const AccessibleElement& window)
{
    const AccessibleRead position = service.read(window, AX::position, windowReadTimeout);
    const AccessibleRead size = service.read(window, AX::size, windowReadTimeout);
    const auto* point = std::get_if<QPointF>(&position.value);
    const auto* extent = std::get_if<QSizeF>(&size.value);
    if (!point || !extent)
        return std::nullopt;
    return QRectF(*point, *extent);
}

struct Best {
    std::optional<AXTreeComposerCandidate> candidate;
};

void walk(const AccessibilityTreeNode& node, const std::optional<QRectF>& rootFrame, Best& best)
{
    if (auto candidate = composerCandidate(node, rootFrame); candidate && (!best.candidate || candidate->score > best.candidate->score))
        best.candidate = std::move(candidate);
    for (const AccessibilityTreeNode& child : node.children)
        walk(child, rootFrame, best);
}

QString describe(const std::optional<QRectF>& frame)
{
    if (!frame)
        return QStringLiteral("nil");
    return QStringLiteral("x=%1 y=%2 w=%3 h=%4")
        .arg(qRound64(frame->x()))
        .arg(qRound64(frame->y()))
        .arg(qRound64(frame->width()))
        .arg(qRound64(frame->height()));
}

} // namespace

std::optional<QRectF> rectFromFrameDescription(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral(R"(x=([0-9.\-]+)\s+y=([0-9.\-]+)\s+w=([0-9.\-]+)\s+h=([0-9.\-]+))"));
    const QRegularExpressionMatch match = pattern.match(*text);
    if (!match.hasMatch())
        return std::nullopt;
    double values[4] = {};
    for (int group = 1; group <= 4; ++group) {
        bool ok = false;
        values[group - 1] = match.captured(group).toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRectF(values[0], values[1], values[2], values[3]);
}

std::optional<QRectF> focusedWindowRect(AccessibilityService& service, const RunningApplication& application)
{
    if (!service.isTrusted())
        return std::nullopt;
    const auto app = service.applicationElement(application.processIdentifier, windowReadTimeout);
    if (!app)
        return std::nullopt;
    for (const QString& attribute : {AX::focusedWindow, AX::mainWindow}) {
        const AccessibleRead read = service.read(*app, attribute, windowReadTimeout);
        if (const auto* window = std::get_if<AccessibleElement>(&read.value)) {
            if (auto frame = windowFrame(service, *window))
                return frame;
        }
    }
    const AccessibleRead windows = service.read(*app, AX::windows, windowReadTimeout);
    if (const auto* list = std::get_if<QList<AccessibleElement>>(&windows.value)) {
        for (const AccessibleElement& window : *list) {
            if (auto frame = windowFrame(service, window))
                return frame;
        }
    }
    return std::nullopt;
}

std::optional<AXTreeComposerCandidate> composerCandidate(const AccessibilityTreeNode& node, const std::optional<QRectF>& rootFrame)
{
    // A password field's text is never a composer's, whatever the tree says of it.
    if (isSecure(node))
        return std::nullopt;
    QString raw;
    for (const auto& field : {node.valuePreview, node.title, node.description}) {
        const QString trimmed = field.value_or(QString()).trimmed();
        if (!trimmed.isEmpty()) {
            raw = trimmed;
            break;
        }
    }
    if (raw.isEmpty() || AccessibilityTreeReader::characterCount(raw) > 4000)
        return std::nullopt;
    const auto sanitized = EditableElementLocator::sanitizedEditableValue(raw, node.title.value_or(QString()).trimmed());
    if (!sanitized)
        return std::nullopt;
    const QString text = sanitized->trimmed();
    if (text.isEmpty())
        return std::nullopt;

    const QString identifier = node.identifier.value_or(QString()).toLower();
    const QString description = node.description.value_or(QString()).toLower();
    const QString lowered = text.toLower();
    const QString role = node.role.value_or(QString());
    const bool focused = node.isFocused.value_or(false);
    const bool identifierHints = containsAny(identifier, {"input", "compose", "editor"});
    const bool descriptionHints = containsAny(description, {"input", "compose", "message", "文本", "输入", "编辑"});

    int score = 0;
    if (role == QStringLiteral("AXTextArea"))
        score += 16;
    else if (role == QStringLiteral("AXTextField"))
        score += 12;
    else if (role == QStringLiteral("AXComboBox"))
        score += 6;
    if (focused)
        score += 14;
    if (identifierHints)
        score += 10;
    if (descriptionHints)
        score += 8;
    const auto frame = rectFromFrameDescription(node.frameDescription);
    if (frame) {
        if (frame->width() >= 180)
            score += 4;
        if (frame->width() >= 280)
            score += 4;
        if (frame->height() >= 20 && frame->height() <= 220)
            score += 3;
        if (rootFrame && rootFrame->width() > 0 && rootFrame->height() > 0) {
            const double top = (frame->top() - rootFrame->top()) / rootFrame->height();
            if (top >= 0.45)
                score += 4;
            if (top >= 0.7)
                score += 6;
            const double span = frame->width() / rootFrame->width();
            if (span >= 0.3)
                score += 3;
            if (span >= 0.5)
                score += 4;
        }
    }
    if (containsAny(lowered, {"message chatgpt", "message codex", "ask anything"}) || text.contains(QStringLiteral("随心输入")))
        return std::nullopt;
    const bool accepted = role == QStringLiteral("AXTextArea") || role == QStringLiteral("AXTextField") || focused
        || identifier.contains(QStringLiteral("input")) || descriptionHints || score > 21;
    if (!accepted)
        return std::nullopt;
    return AXTreeComposerCandidate {text, frame, score};
}

std::optional<AXTreeComposerCandidate> composerCandidateFromAXTree(
    AccessibilityService& service, const AccessibilityTreeSnapshot& snapshot, const RunningApplication& application)
{
    std::optional<QRectF> rootFrame = rectFromFrameDescription(snapshot.root.frameDescription);
    if (!rootFrame)
        rootFrame = focusedWindowRect(service, application);
    Best best;
    walk(snapshot.root, rootFrame, best);
    const QString bundle = application.bundleIdentifier.value_or(QStringLiteral("nil"));
    if (!best.candidate) {
        AppLogger::shared().log([&] {
            return QStringLiteral("finalTextCapture axTreeFallback skipped reason=noComposerCandidate bundle=%1 pid=%2")
                .arg(bundle)
                .arg(application.processIdentifier);
        });
        return std::nullopt;
    }
    AppLogger::shared().log([&] {
        return QStringLiteral("finalTextCapture axTreeFallback candidate bundle=%1 score=%2 length=%3 rect=%4")
            .arg(bundle)
            .arg(best.candidate->score)
            .arg(AccessibilityTreeReader::characterCount(best.candidate->text))
            .arg(describe(best.candidate->frame));
    });
    return best.candidate;
}

} // namespace ChatComposerLocator
