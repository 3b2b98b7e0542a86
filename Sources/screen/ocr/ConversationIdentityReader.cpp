#include "screen/ocr/ConversationIdentityReader.h"

#include "llm/sentcontext/VoiceConversationTitleRules.h"
#include "platform/Clock.h"
#include "screen/AccessibilityTreeReader.h"

#include <QCryptographicHash>
#include <QSet>

#include <algorithm>

namespace {

const QString roleTextField = QStringLiteral("AXTextField");
const QString roleTextArea = QStringLiteral("AXTextArea");
const QString roleSecureTextField = QStringLiteral("AXSecureTextField");
const QString roleStaticText = QStringLiteral("AXStaticText");
const QString roleImage = QStringLiteral("AXImage");
const QString roleButton = QStringLiteral("AXButton");
const QString roleGroup = QStringLiteral("AXGroup");

const QString codexBundle = QStringLiteral("com.openai.codex");
const QString discordBundle = QStringLiteral("com.hnc.discord");
// Feishu's macOS bundle, and the names this desktop's application list gives Feishu and Lark.
const QStringList feishuBundles {QStringLiteral("com.bytedance.macos.feishu"), QStringLiteral("com.bytedance.feishu"),
    QStringLiteral("com.bytedance.lark")};

constexpr int candidateWalkMaximumDepth = 39;
constexpr int candidateWalkMaximumElements = 600;
constexpr double candidateWalkSeconds = 0.2;
constexpr int headerSearchMaximumDepth = 31;
constexpr int headerSearchMaximumElements = 400;
constexpr double headerSearchSeconds = 0.15;
constexpr int rowIdentityMaximumDepth = 3;
constexpr int rowIdentityChildren = 12;
constexpr int descendantTitleLevels = 3;
constexpr double leftPaneFraction = 0.45;

// Password fields are never read, whatever role their application gives them.
bool isTextInput(const QString& role)
{
    return role == roleTextField || role == roleTextArea || role == roleSecureTextField;
}

bool isRowLike(const QString& role)
{
    static const QSet<QString> roles {QStringLiteral("AXRow"), QStringLiteral("AXCell"), roleButton, QStringLiteral("AXLink"), roleGroup};
    return roles.contains(role);
}

bool hasClassWithPrefix(const QStringList& classes, const QString& prefix)
{
    return std::any_of(classes.cbegin(), classes.cend(), [&](const QString& name) { return name.startsWith(prefix); });
}

QString lowerBundle(const RunningApplication& application)
{
    return application.bundleIdentifier.value_or(QString()).toLower();
}

} // namespace

ConversationIdentityReader::ConversationIdentityReader(AccessibilityService& service, const Clock& clock)
    : m_service(service)
    , m_clock(clock)
{
}

std::optional<QString> ConversationIdentityReader::stringAttribute(const AccessibleElement& element, const QString& attribute,
    AccessibilityService::Timeout timeout) const
{
    const AccessibleRead read = m_service.read(element, attribute, timeout);
    if (read.error != AccessibilityError::success)
        return std::nullopt;
    if (const auto* text = std::get_if<QString>(&read.value))
        return *text;
    return std::nullopt;
}

std::optional<QRectF> ConversationIdentityReader::accessibilityFrame(const AccessibleElement& element, AccessibilityService::Timeout timeout) const
{
    return AccessibilityTreeReader::rectAttribute(m_service, element, timeout);
}

QStringList ConversationIdentityReader::arrayAttribute(const AccessibleElement& element, const QString& attribute,
    AccessibilityService::Timeout timeout) const
{
    const AccessibleRead read = m_service.read(element, attribute, timeout);
    if (read.error != AccessibilityError::success)
        return {};
    if (const auto* texts = std::get_if<QStringList>(&read.value))
        return *texts;
    return {};
}

QList<AccessibleElement> ConversationIdentityReader::children(const AccessibleElement& element, AccessibilityService::Timeout timeout) const
{
    return AccessibilityTreeReader::elementList(m_service, element, AccessibilityAttribute::children, timeout);
}

QStringList ConversationIdentityReader::parentClasses(const AccessibleElement& element) const
{
    const auto parent = AccessibilityTreeReader::elementAttribute(m_service, element, AccessibilityAttribute::parent, visitTimeout);
    if (!parent)
        return {};
    return arrayAttribute(*parent, AccessibilityAttribute::domClassList);
}

std::optional<AccessibleElement> ConversationIdentityReader::focusedInput(const RunningApplication& application) const
{
    const auto applicationElement = m_service.applicationElement(application.processIdentifier, focusTimeout);
    if (!applicationElement)
        return std::nullopt;
    const auto focused = AccessibilityTreeReader::elementAttribute(m_service, *applicationElement,
        AccessibilityAttribute::focusedUIElement, focusTimeout);
    if (!focused)
        return std::nullopt;
    static const QSet<QString> inputRoles {roleTextField, roleTextArea, QStringLiteral("AXComboBox")};
    const auto role = stringAttribute(*focused, AccessibilityAttribute::role, focusTimeout);
    if (!role || !inputRoles.contains(*role))
        return std::nullopt;
    if (stringAttribute(*focused, AccessibilityAttribute::subrole, focusTimeout) == roleSecureTextField)
        return std::nullopt;
    return focused;
}

bool ConversationIdentityReader::isSpecificTitle(const QString& title, const QStringList& excluding)
{
    const QString normalized = title.trimmed().toLower();
    if (normalized.isEmpty())
        return false;
    for (const QString& excluded : excluding) {
        if (excluded.trimmed().toLower() == normalized)
            return false;
    }
    return VoiceConversationTitleRules::isUsable(title, excluding);
}

std::optional<QString> ConversationIdentityReader::specificTitle(const AccessibleElement& element, const QStringList& excluding) const
{
    const auto title = stringAttribute(element, AccessibilityAttribute::title);
    if (title && isSpecificTitle(*title, excluding))
        return title->trimmed();
    return std::nullopt;
}

std::optional<QString> ConversationIdentityReader::descendantConversationTitle(const AccessibleElement& element,
    const QStringList& excluding, int depth) const
{
    if (depth >= descendantTitleLevels)
        return std::nullopt;
    for (const AccessibleElement& child : children(element)) {
        const QString role = stringAttribute(child, AccessibilityAttribute::role).value_or(QString());
        if (isTextInput(role))
            continue;
        if (auto title = specificTitle(child, excluding))
            return title;
        if (role == roleStaticText) {
            const auto value = stringAttribute(child, AccessibilityAttribute::value);
            if (value && isSpecificTitle(*value, excluding))
                return value->trimmed();
        }
        if (role != roleImage) {
            if (auto title = descendantConversationTitle(child, excluding, depth + 1))
                return title;
        }
    }
    return std::nullopt;
}

QStringList ConversationIdentityReader::stableMetadata(const AccessibleElement& element) const
{
    QStringList values;
    const std::pair<QString, QString> entries[] = {
        {QStringLiteral("identifier="), AccessibilityAttribute::identifier},
        {QStringLiteral("document="), AccessibilityAttribute::document},
        {QStringLiteral("url="), AccessibilityAttribute::url},
    };
    for (const auto& [key, attribute] : entries) {
        const auto value = stringAttribute(element, attribute);
        if (value && !value->isEmpty())
            values.append(key + *value);
    }
    return values;
}

QStringList ConversationIdentityReader::selectedRowIdentity(const AccessibleElement& element, int depth) const
{
    if (depth > rowIdentityMaximumDepth)
        return {};
    for (const QString& attribute : {AccessibilityAttribute::url, AccessibilityAttribute::identifier, AccessibilityAttribute::domIdentifier}) {
        const auto value = stringAttribute(element, attribute);
        if (value && !value->isEmpty())
            return {attribute + QLatin1Char('=') + *value};
    }
    const QList<AccessibleElement> below = children(element);
    for (qsizetype index = 0; index < std::min<qsizetype>(below.size(), rowIdentityChildren); ++index) {
        QStringList found = selectedRowIdentity(below.at(index), depth + 1);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

bool ConversationIdentityReader::isDiscordConversationRow(const AccessibleElement& element) const
{
    const QStringList classes = parentClasses(element);
    return hasClassWithPrefix(classes, QStringLiteral("channel__")) && hasClassWithPrefix(classes, QStringLiteral("dm__"));
}

void ConversationIdentityReader::collectCandidates(const AccessibleElement& element, int depth, Walk& walk) const
{
    if (depth > candidateWalkMaximumDepth || walk.visited >= candidateWalkMaximumElements || m_clock.uptime() >= walk.deadline)
        return;
    ++walk.visited;

    const QString role = stringAttribute(element, AccessibilityAttribute::role).value_or(QString());
    if (isTextInput(role))
        return;

    const std::optional<QRectF> frame = accessibilityFrame(element);
    const bool framesKnown = walk.windowFrame && frame;
    const double paneEdge = framesKnown ? walk.windowFrame->left() + leftPaneFraction * walk.windowFrame->width() : 0;
    const bool inLeftPane = framesKnown && frame->width() > 0 && frame->height() > 0 && frame->intersects(*walk.windowFrame)
        && frame->right() <= paneEdge;
    const bool rowLike = isRowLike(role);
    const QStringList classes = arrayAttribute(element, AccessibilityAttribute::domClassList);

    const bool codexSelected = walk.bundle == codexBundle && role == roleButton && classes.contains(QStringLiteral("sidebar-item"))
        && classes.contains(QStringLiteral("data-[app-action-sidebar-thread-selected=true]:bg-primary-ghost-hover"));
    bool discordRow = false;
    QStringList rowParentClasses;
    if (walk.bundle == discordBundle && role == roleGroup && hasClassWithPrefix(classes, QStringLiteral("interactiveSelected__"))
        && isDiscordConversationRow(element)) {
        discordRow = true;
        rowParentClasses = parentClasses(element);
    }
    const bool selected = VoiceConversationTitleRules::isSelectedChatRow(walk.bundle, role, classes, rowParentClasses);

    if (codexSelected) {
        if (auto title = specificTitle(element, walk.excluding))
            walk.titles.append(*title);
    }
    if (inLeftPane && rowLike && selected) {
        auto title = specificTitle(element, walk.excluding);
        if (!title)
            title = descendantConversationTitle(element, walk.excluding);
        if (title)
            walk.candidates.append({element, *title, role});
    }
    // A selected row is not searched inside, nor anything right of the left pane.
    if (discordRow || codexSelected)
        return;
    if (framesKnown && frame->left() > paneEdge)
        return;
    for (const AccessibleElement& child : children(element))
        collectCandidates(child, depth + 1, walk);
}

bool ConversationIdentityReader::searchesWindows(const QString& bundle)
{
    return bundle == codexBundle || bundle == discordBundle || feishuBundles.contains(bundle);
}

std::optional<ConversationIdentity> ConversationIdentityReader::selectedConversationIdentity(const AccessibleElement& window,
    const RunningApplication& application) const
{
    Walk walk;
    walk.bundle = lowerBundle(application);
    if (walk.bundle != codexBundle && walk.bundle != discordBundle)
        return std::nullopt;
    walk.excluding = exclusions(application);
    walk.deadline = m_clock.uptime() + candidateWalkSeconds;
    walk.windowFrame = accessibilityFrame(window);
    collectCandidates(window, 0, walk);

    QList<QPair<QString, QString>> titled;
    for (const Candidate& candidate : std::as_const(walk.candidates))
        titled.append({candidate.title, candidate.role});
    const auto title = VoiceConversationTitleRules::selectedTitle(titled);
    if (!title)
        return std::nullopt;
    const auto chosen = std::find_if(walk.candidates.cbegin(), walk.candidates.cend(),
        [&](const Candidate& candidate) { return candidate.title == *title; });
    if (chosen == walk.candidates.cend())
        return std::nullopt;

    QStringList values = stableMetadata(chosen->element) + selectedRowIdentity(chosen->element);
    // More than one row claiming to be selected names no conversation.
    QSet<QString> rowIdentities;
    for (const Candidate& candidate : std::as_const(walk.candidates))
        rowIdentities.insert(selectedRowIdentity(candidate.element).join(QLatin1Char('\n')));
    if (rowIdentities.size() >= 2)
        return std::nullopt;

    ConversationIdentity identity;
    if (!values.isEmpty()) {
        identity.source = ConversationIdentity::selectedConversation;
    } else {
        if (walk.titles.count(*title) >= 2)
            return std::nullopt;
        identity.source = ConversationIdentity::selectedTitle;
    }
    values.append(QStringLiteral("selected-title=") + *title);
    identity.values = values;
    identity.displayName = *title;
    identity.selection = chosen->element;
    return identity;
}

std::optional<ConversationIdentity> ConversationIdentityReader::headerConversationIdentity(const AccessibleElement& window,
    const RunningApplication& application) const
{
    if (!feishuBundles.contains(lowerBundle(application)))
        return std::nullopt;
    const QStringList excluding = exclusions(application);
    QList<std::pair<AccessibleElement, int>> stack {{window, 0}};
    const double deadline = m_clock.uptime() + headerSearchSeconds;
    int visited = 0;
    while (!stack.isEmpty()) {
        const auto [element, depth] = stack.takeLast();
        if (visited >= headerSearchMaximumElements || m_clock.uptime() >= deadline)
            return std::nullopt;
        if (depth <= headerSearchMaximumDepth) {
            const QStringList classes = arrayAttribute(element, AccessibilityAttribute::domClassList);
            bool skip = false;
            if (classes.contains(QStringLiteral("chatWindow_chatName"))) {
                if (const auto title = descendantConversationTitle(element, excluding)) {
                    ConversationIdentity identity;
                    identity.source = ConversationIdentity::chatHeader;
                    identity.values = {QStringLiteral("header-title=") + *title};
                    identity.displayName = *title;
                    return identity;
                }
            }
            // The conversation list's cards and the message area hold no header.
            if (classes.contains(QStringLiteral("a11y_feed_card_item")) || classes.contains(QStringLiteral("chatContainer__messageWrapper")))
                skip = true;
            if (!skip) {
                const QString role = stringAttribute(element, AccessibilityAttribute::role).value_or(QString());
                skip = role == roleTextField || role == roleTextArea || role == roleStaticText || role == roleSecureTextField;
            }
            if (!skip) {
                const QList<AccessibleElement> below = children(element);
                for (auto child = below.crbegin(); child != below.crend(); ++child)
                    stack.append({*child, depth + 1});
            }
        }
        ++visited;
    }
    return std::nullopt;
}

bool ConversationIdentityReader::selectionIsCurrent(const ConversationIdentity& identity, const RunningApplication& application) const
{
    if (identity.source != ConversationIdentity::selectedConversation || !identity.selection)
        return false;
    const AccessibleElement& row = *identity.selection;
    const QStringList classes = arrayAttribute(row, AccessibilityAttribute::domClassList);
    const QString bundle = lowerBundle(application);
    const QString role = stringAttribute(row, AccessibilityAttribute::role).value_or(QString());
    const QStringList rowParentClasses = bundle == discordBundle ? parentClasses(row) : QStringList();
    if (!VoiceConversationTitleRules::isSelectedChatRow(bundle, role, classes, rowParentClasses))
        return false;
    const QStringList excluding = exclusions(application);
    auto title = specificTitle(row, excluding);
    if (!title)
        title = descendantConversationTitle(row, excluding);
    if (!title)
        return false;
    const QStringList values = stableMetadata(row) + selectedRowIdentity(row) + QStringList {QStringLiteral("selected-title=") + *title};
    return values == identity.values;
}

QString ConversationIdentityReader::conversationDigest(const ConversationIdentity& identity)
{
    const QByteArray bytes = identity.values.join(QLatin1Char('\n')).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList ConversationIdentityReader::exclusions(const RunningApplication& application)
{
    return {application.localizedName.value_or(QString())};
}
