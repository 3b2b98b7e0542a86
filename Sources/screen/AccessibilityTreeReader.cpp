#include "screen/AccessibilityTreeReader.h"

#include "diagnostics/AppLogger.h"
#include "model/json/StableFingerprint.h"

#include <QDateTime>
#include <QSet>
#include <QTextBoundaryFinder>

#include <chrono>
#include <cmath>
#include <mutex>

namespace AccessibilityTreeReader {
namespace {

using SteadyClock = std::chrono::steady_clock;

const QStringList chromeRoles = {
    QStringLiteral("AXMenuBar"), QStringLiteral("AXMenu"), QStringLiteral("AXMenuBarItem"), QStringLiteral("AXMenuItem"),
    QStringLiteral("AXToolbar"), QStringLiteral("AXScrollBar"), QStringLiteral("AXSplitter"), QStringLiteral("AXGrowArea"),
    QStringLiteral("AXImage"), QStringLiteral("AXRuler"), QStringLiteral("AXProgressIndicator"),
    QStringLiteral("AXBusyIndicator"), QStringLiteral("AXSecureTextField"),
};
const QStringList controlRoles = {
    QStringLiteral("AXButton"), QStringLiteral("AXMenuButton"), QStringLiteral("AXPopUpButton"), QStringLiteral("AXComboBox"),
    QStringLiteral("AXCheckBox"), QStringLiteral("AXRadioButton"), QStringLiteral("AXDisclosureTriangle"),
    QStringLiteral("AXTab"), QStringLiteral("AXSlider"), QStringLiteral("AXIncrementor"),
};
const QStringList scrollingRoles = {QStringLiteral("AXScrollArea"), QStringLiteral("AXList"), QStringLiteral("AXTable")};
const char* const enhancedFragments[] = {
    "com.openai.", "com.google.chrome", "com.microsoft.edgemac", "org.chromium", "com.tinyspeck.slack",
    "com.anthropic.", "com.brave.browser", "com.arc.", "com.electron.",
};

struct ReadState {
    AccessibilityService& service;
    AccessibilityTreeBudget budget;
    SteadyClock::time_point deadline;
    bool hasFocusedWindow = false;
    std::optional<AccessibleElement> focusAnchor;
    QSet<AccessibleElement> focusAncestors;
    std::optional<QRectF> visibleWindowRect;
    qint64 nodeCount = 0;
    bool truncated = false;
    bool maximumDepthReached = false;
    bool deadlineReached = false;
    QStringList textParts;
    qint64 totalTextCharacters = 0;
    qint64 usefulTextCharacters = 0;
    qint64 chromeTextCharacters = 0;
    qint64 usefulNodeCount = 0;
    qint64 chromeNodeCount = 0;
    QSet<AccessibleElement> visited;
    qint64 cycleSkippedCount = 0;

    bool pastDeadline() const { return SteadyClock::now() >= deadline; }
};

std::optional<QString> cutText(const std::optional<QString>& text, qsizetype maximum)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    if (characterCount(*text) > maximum)
        return leadingCharacters(*text, maximum) + QStringLiteral("...");
    return text;
}

QString frameText(const QRectF& frame)
{
    return QString::asprintf("x=%.0f y=%.0f w=%.0f h=%.0f", frame.x(), frame.y(), frame.width(), frame.height());
}

QSet<AccessibleElement> ancestors(AccessibilityService& service, std::optional<AccessibleElement> element, SteadyClock::time_point deadline)
{
    QSet<AccessibleElement> set;
    for (int step = 0; step < 35; ++step) {
        if (SteadyClock::now() >= deadline || !element)
            break;
        if (set.contains(*element))
            break;
        set.insert(*element);
        element = elementAttribute(service, *element, AccessibilityAttribute::parent);
    }
    return set;
}

bool stopForLimits(ReadState& state)
{
    if (state.nodeCount >= state.budget.maximumNodes) {
        state.truncated = true;
        return true;
    }
    if (state.pastDeadline()) {
        state.deadlineReached = true;
        state.truncated = true;
        return true;
    }
    return false;
}

std::optional<AccessibilityTreeNode> readNode(const AccessibleElement& element, const QString& nodeID, qint64 depth, ReadState& state)
{
    if (stopForLimits(state))
        return std::nullopt;
    AccessibilityService& service = state.service;
    if (state.visited.contains(element)) {
        ++state.cycleSkippedCount;
        return std::nullopt;
    }
    state.visited.insert(element);
    ++state.nodeCount;
    const std::optional<QString> role = stringAttribute(service, element, AccessibilityAttribute::role);
    const std::optional<QString> subrole = stringAttribute(service, element, AccessibilityAttribute::subrole);

    std::optional<QRectF> frame;
    bool frameRead = false;
    if (state.visibleWindowRect) {
        frame = rectAttribute(service, element);
        frameRead = true;
        if (frame && frame->intersected(*state.visibleWindowRect).isEmpty())
            return std::nullopt;
    }
    if (depth >= state.budget.maximumDepth) {
        state.maximumDepthReached = true;
        state.truncated = true;
    }

    // Password fields count as furniture and their value is never read.
    const bool secure = isSecureRole(role, subrole);
    if (secure || (role && chromeRoles.contains(*role))) {
        ++state.chromeNodeCount;
        QStringList texts;
        for (const QString& attribute : {AccessibilityAttribute::title, AccessibilityAttribute::value, AccessibilityAttribute::description}) {
            if (secure && attribute == AccessibilityAttribute::value)
                continue;
            if (const auto text = stringAttribute(service, element, attribute))
                texts.append(*text);
        }
        state.chromeTextCharacters += characterCount(texts.join(QLatin1Char(' ')));
        return std::nullopt;
    }

    AccessibilityTreeNode node;
    node.id = nodeID;
    node.role = role;
    node.subrole = subrole;
    const std::optional<QString> title = stringAttribute(service, element, AccessibilityAttribute::title);
    const std::optional<QString> value = stringAttribute(service, element, AccessibilityAttribute::value);
    const std::optional<QString> description = stringAttribute(service, element, AccessibilityAttribute::description);
    const qsizetype maximumText = state.budget.maximumTextLengthPerNode;
    for (const auto* text : {&title, &value, &description}) {
        if (*text && characterCount(**text) > maximumText)
            state.truncated = true;
    }
    node.title = cutText(title, maximumText);
    node.valuePreview = cutText(value, maximumText);
    node.description = cutText(description, maximumText);
    node.identifier = cutText(stringAttribute(service, element, AccessibilityAttribute::identifier), 180);
    if (!frameRead)
        frame = rectAttribute(service, element);
    if (frame)
        node.frameDescription = frameText(*frame);

    const QString compact = node.compactText();
    const qsizetype count = characterCount(compact);
    state.totalTextCharacters += count;
    if (count >= 1) {
        if (role && controlRoles.contains(*role)) {
            ++state.chromeNodeCount;
            state.chromeTextCharacters += count;
        } else {
            ++state.usefulNodeCount;
            state.usefulTextCharacters += count;
            state.textParts.append(compact);
        }
    }

    if (depth < state.budget.maximumDepth && !stopForLimits(state)) {
        QList<AccessibleElement> children;
        if (state.focusAnchor && role && scrollingRoles.contains(*role))
            children = elementList(service, element, AccessibilityAttribute::visibleChildren);
        if (children.isEmpty())
            children = elementList(service, element, AccessibilityAttribute::children);
        if (children.size() > state.budget.maximumChildrenPerNode)
            state.truncated = true;
        QList<qsizetype> order;
        order.reserve(children.size());
        for (qsizetype index = 0; index < children.size(); ++index)
            order.append(index);
        if (state.focusAnchor) {
            std::stable_sort(order.begin(), order.end(), [&](qsizetype left, qsizetype right) {
                return state.focusAncestors.contains(children.at(left)) && !state.focusAncestors.contains(children.at(right));
            });
        }
        const qsizetype taken = std::min<qsizetype>(children.size(), state.budget.maximumChildrenPerNode);
        for (qsizetype position = 0; position < taken; ++position) {
            if (stopForLimits(state))
                break;
            const qsizetype index = order.at(position);
            if (auto child = readNode(children.at(index), nodeID + QLatin1Char('/') + QString::number(index), depth + 1, state))
                node.children.append(std::move(*child));
        }
    }

    if (state.focusAnchor)
        node.isFocused = element == *state.focusAnchor;
    else
        node.isFocused = boolAttribute(service, element, AccessibilityAttribute::focused);
    node.isSelected = boolAttribute(service, element, AccessibilityAttribute::selected);
    node.isEnabled = boolAttribute(service, element, AccessibilityAttribute::enabled);
    return node;
}

LocalContentQuality rate(const ReadState& state)
{
    LocalContentQuality quality;
    const qint64 total = state.totalTextCharacters;
    const qint64 useful = state.usefulTextCharacters;
    const qint64 chrome = state.chromeTextCharacters;
    quality.score = static_cast<double>(useful) / static_cast<double>(std::max<qint64>(total, 1));
    if (useful >= 80 && quality.score >= 0.3) {
        quality.status = LocalContentQualityStatus::rich;
        quality.reason = QStringLiteral("useful-text-is-dominant");
    } else if (useful == 0 && chrome == 0) {
        quality.status = state.hasFocusedWindow ? LocalContentQualityStatus::unavailable : LocalContentQualityStatus::metadataOnly;
        quality.reason = state.hasFocusedWindow ? QStringLiteral("focused-window-has-no-readable-text")
                                                : QStringLiteral("focused-window-not-found");
    } else {
        quality.status = LocalContentQualityStatus::thin;
        quality.reason = state.hasFocusedWindow ? QStringLiteral("focused-window-has-insufficient-content")
                                                : QStringLiteral("focused-window-unavailable");
    }
    quality.totalTextCharacters = total;
    quality.usefulTextCharacters = useful;
    quality.chromeTextCharacters = chrome;
    quality.usefulNodeCount = state.usefulNodeCount;
    quality.chromeNodeCount = state.chromeNodeCount;
    return quality;
}

struct EnhancedAccessibilityCache {
    std::mutex lock;
    // Keyed on pid and start time: a reused pid is a new process.
    QSet<QPair<qint64, quint64>> processes;
};

EnhancedAccessibilityCache& enhancedCache()
{
    static EnhancedAccessibilityCache* cache = new EnhancedAccessibilityCache;
    return *cache;
}

bool isLineBreak(QChar character)
{
    const char16_t code = character.unicode();
    return code == u'\n' || code == u'\r' || code == u'\v' || code == u'\f' || code == 0x85 || code == 0x2028 || code == 0x2029;
}

} // namespace

qsizetype characterCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString leadingCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        position = next;
    }
    return text.left(position);
}

bool isSecureRole(const std::optional<QString>& role, const std::optional<QString>& subrole)
{
    const QString secure = QStringLiteral("AXSecureTextField");
    return role == secure || subrole == secure;
}

std::optional<QString> stringAttribute(AccessibilityService& service, const AccessibleElement& element, const QString& attribute,
    AccessibilityService::Timeout timeout)
{
    const AccessibleRead read = service.read(element, attribute, timeout);
    if (read.error != AccessibilityError::success)
        return std::nullopt;
    if (const auto* text = std::get_if<QString>(&read.value))
        return *text;
    if (const auto* number = std::get_if<double>(&read.value))
        return QString::number(*number);
    return std::nullopt;
}

std::optional<bool> boolAttribute(AccessibilityService& service, const AccessibleElement& element, const QString& attribute,
    AccessibilityService::Timeout timeout)
{
    const AccessibleRead read = service.read(element, attribute, timeout);
    if (read.error != AccessibilityError::success)
        return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&read.value))
        return *flag;
    if (const auto* number = std::get_if<double>(&read.value))
        return *number != 0;
    return std::nullopt;
}

QList<AccessibleElement> elementList(AccessibilityService& service, const AccessibleElement& element, const QString& attribute,
    AccessibilityService::Timeout timeout)
{
    const AccessibleRead read = service.read(element, attribute, timeout);
    if (read.error != AccessibilityError::success)
        return {};
    if (const auto* list = std::get_if<QList<AccessibleElement>>(&read.value))
        return *list;
    return {};
}

std::optional<AccessibleElement> elementAttribute(AccessibilityService& service, const AccessibleElement& element,
    const QString& attribute, AccessibilityService::Timeout timeout)
{
    const AccessibleRead read = service.read(element, attribute, timeout);
    if (read.error != AccessibilityError::success)
        return std::nullopt;
    if (const auto* value = std::get_if<AccessibleElement>(&read.value))
        return *value;
    return std::nullopt;
}

std::optional<QRectF> rectAttribute(AccessibilityService& service, const AccessibleElement& element, AccessibilityService::Timeout timeout)
{
    const AccessibleRead position = service.read(element, AccessibilityAttribute::position, timeout);
    const auto* point = std::get_if<QPointF>(&position.value);
    if (position.error != AccessibilityError::success || !point)
        return std::nullopt;
    const AccessibleRead size = service.read(element, AccessibilityAttribute::size, timeout);
    const auto* extent = std::get_if<QSizeF>(&size.value);
    if (size.error != AccessibilityError::success || !extent)
        return std::nullopt;
    return sanitizedRect(*point, *extent);
}

std::optional<QRectF> sanitizedRect(QPointF position, QSizeF size)
{
    const double values[] = {position.x(), position.y(), size.width(), size.height()};
    for (double value : values) {
        if (!std::isfinite(value) || std::abs(value) > 1e7)
            return std::nullopt;
    }
    if (size.width() < 0 || size.height() < 0)
        return std::nullopt;
    return QRectF(position, size);
}

std::optional<AccessibleElement> focusedWindowElement(AccessibilityService& service, const AccessibleElement& applicationElement,
    AccessibilityService::Timeout timeout)
{
    for (const QString& attribute : {AccessibilityAttribute::focusedWindow, AccessibilityAttribute::mainWindow}) {
        const auto window = elementAttribute(service, applicationElement, attribute, timeout);
        if (!window || *window == applicationElement)
            continue;
        if (stringAttribute(service, *window, AccessibilityAttribute::role, timeout) == QStringLiteral("AXApplication"))
            continue;
        return window;
    }
    const QList<AccessibleElement> windows = elementList(service, applicationElement, AccessibilityAttribute::windows, timeout);
    if (!windows.isEmpty())
        return windows.first();
    return std::nullopt;
}

QString cleanText(const QString& text, qsizetype maximumLength)
{
    QStringList kept;
    QSet<QString> seen;
    qsizetype start = 0;
    for (qsizetype index = 0; index <= text.size(); ++index) {
        if (index < text.size() && !isLineBreak(text.at(index)))
            continue;
        const QString line = text.mid(start, index - start).trimmed();
        start = index + 1;
        if (line.isEmpty() || seen.contains(line))
            continue;
        seen.insert(line);
        kept.append(line);
    }
    const QString joined = kept.join(QLatin1Char('\n'));
    if (characterCount(joined) > maximumLength)
        return leadingCharacters(joined, maximumLength) + QStringLiteral("...");
    return joined;
}

QString flattenedFingerprintText(const AccessibilityTreeNode& node)
{
    QStringList parts = {node.role.value_or(QString()), node.subrole.value_or(QString()), node.title.value_or(QString()),
        node.valuePreview.value_or(QString()), node.description.value_or(QString()), node.identifier.value_or(QString())};
    for (const AccessibilityTreeNode& child : node.children)
        parts.append(flattenedFingerprintText(child));
    return parts.join(QLatin1Char('|'));
}

std::optional<QString> flattenedText(const std::optional<AccessibilityTreeSnapshot>& snapshot, qsizetype maximumLength)
{
    if (!snapshot)
        return std::nullopt;
    QString text = snapshot->textContent.value_or(QString());
    if (text.isEmpty())
        text = flattenedFingerprintText(snapshot->root);
    if (characterCount(text) > maximumLength)
        text = leadingCharacters(text, maximumLength) + QStringLiteral("...");
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void enableEnhancedAccessibilityIfNeeded(AccessibilityService& service, const AccessibleElement& applicationElement,
    const RunningApplication& application)
{
    const QString bundle = application.bundleIdentifier.value_or(QString()).toLower();
    bool matches = false;
    for (const char* fragment : enhancedFragments)
        matches = matches || bundle.contains(QLatin1String(fragment));
    if (!matches)
        return;
    {
        EnhancedAccessibilityCache& cache = enhancedCache();
        std::lock_guard locker(cache.lock);
        const QPair<qint64, quint64> key(application.processIdentifier, application.startTime);
        if (cache.processes.contains(key))
            return;
        cache.processes.insert(key);
    }
    service.enableEnhancedAccessibility(applicationElement, readTimeout);
    AppLogger::shared().log([bundle = application.bundleIdentifier] {
        return QStringLiteral("accessibilityTree enhancedMode enabled bundle=") + bundle.value_or(QStringLiteral("unknown"));
    });
}

std::optional<AccessibilityTreeSnapshot> capture(AccessibilityService& service, const RunningApplication& application,
    const AccessibilityTreeBudget& budget, std::optional<AccessibleElement> lockedWindow, std::optional<AccessibleElement> focusAnchor)
{
    const qint64 pid = application.processIdentifier;
    if (!service.isTrusted()) {
        AppLogger::shared().log([pid] { return QStringLiteral("accessibilityTree skipped reason=permissionDenied pid=%1").arg(pid); });
        return std::nullopt;
    }
    const std::optional<AccessibleElement> applicationElement = service.applicationElement(pid, readTimeout);
    if (applicationElement)
        enableEnhancedAccessibilityIfNeeded(service, *applicationElement, application);
    std::optional<AccessibleElement> window = lockedWindow;
    if (!window && applicationElement)
        window = focusedWindowElement(service, *applicationElement);

    ReadState state {service, budget, {}};
    state.hasFocusedWindow = window.has_value();
    const std::optional<AccessibleElement> root = window ? window : applicationElement;
    const QString rootID = (window ? QStringLiteral("window:") : QStringLiteral("app:")) + QString::number(pid);
    state.focusAnchor = focusAnchor;
    if (focusAnchor && root)
        state.visibleWindowRect = rectAttribute(service, *root);
    state.deadline = SteadyClock::now() + std::chrono::milliseconds(std::max<qint64>(budget.maximumDurationMilliseconds, 0));
    if (focusAnchor)
        state.focusAncestors = ancestors(service, focusAnchor, state.deadline);

    std::optional<AccessibilityTreeNode> rootNode;
    if (root)
        rootNode = readNode(*root, rootID, 0, state);
    if (!rootNode) {
        rootNode = AccessibilityTreeNode {};
        rootNode->id = rootID;
        rootNode->role = window ? QStringLiteral("AXWindow") : QStringLiteral("AXApplication");
        rootNode->title = application.localizedName;
        rootNode->identifier = application.bundleIdentifier;
    }

    const QString textContent = cleanText(state.textParts.join(QLatin1Char('\n')), 50000);
    const LocalContentQuality quality = rate(state);

    AccessibilityTreeSnapshot snapshot;
    snapshot.capturedAt = QDateTime::currentDateTimeUtc();
    snapshot.rootApplicationPID = pid;
    snapshot.rootBundleIdentifier = application.bundleIdentifier;
    snapshot.root = std::move(*rootNode);
    snapshot.nodeCount = state.nodeCount;
    snapshot.maximumDepthReached = state.maximumDepthReached;
    snapshot.truncated = state.truncated || state.deadlineReached;
    snapshot.contentFingerprint = stableFingerprint(textContent.isEmpty() ? flattenedFingerprintText(snapshot.root) : textContent);
    if (!textContent.isEmpty())
        snapshot.textContent = textContent;
    snapshot.totalTextCharacters = state.totalTextCharacters;
    snapshot.usefulTextCharacters = state.usefulTextCharacters;
    snapshot.chromeTextCharacters = state.chromeTextCharacters;
    snapshot.usefulNodeCount = state.usefulNodeCount;
    snapshot.chromeNodeCount = state.chromeNodeCount;
    snapshot.contentQuality = quality;

    AppLogger::shared().log([&state, &quality, pid, window = window.has_value(), truncated = snapshot.truncated] {
        return QStringLiteral("accessibilityTree captured pid=%1 root=%2 nodes=%3 usefulNodes=%4 chromeNodes=%5 usefulChars=%6 "
                              "chromeChars=%7 quality=%8 score=%9 truncated=%10 deadlineReached=%11 cyclesSkipped=%12")
            .arg(pid)
            .arg(window ? QStringLiteral("focusedWindow") : QStringLiteral("app"))
            .arg(state.nodeCount)
            .arg(state.usefulNodeCount)
            .arg(state.chromeNodeCount)
            .arg(state.usefulTextCharacters)
            .arg(state.chromeTextCharacters)
            .arg(toString(quality.status))
            .arg(QString::asprintf("%.2f", quality.score))
            .arg(truncated ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(state.deadlineReached ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(state.cycleSkippedCount);
    });
    return snapshot;
}

} // namespace AccessibilityTreeReader
