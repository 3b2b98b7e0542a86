#include "screen/AccessibilityInteractions.h"

#include "diagnostics/AppLogger.h"
#include "platform/AccessibilityCalls.h"
#include "platform/Clock.h"
#include "screen/AccessibilityTreeReader.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

constexpr int maximumDepth = 25;
constexpr int labelLevels = 2;
constexpr qsizetype maximumLabelCharacters = 180;
constexpr int pointAncestors = 8;

const QString pinTask = QStringLiteral("置顶任务");
const QString archiveTask = QStringLiteral("归档任务");

QString cut(const QString& text)
{
    if (AccessibilityTreeReader::characterCount(text) > maximumLabelCharacters)
        return AccessibilityTreeReader::leadingCharacters(text, maximumLabelCharacters) + QStringLiteral("...");
    return text;
}

bool isInteractiveRole(const QString& role)
{
    static const QSet<QString> roles {QStringLiteral("AXRow"), QStringLiteral("AXCell"), QStringLiteral("AXButton"),
        QStringLiteral("AXLink"), QStringLiteral("AXGroup")};
    return roles.contains(role);
}

QString pointText(QPointF point)
{
    return QString::number(static_cast<qint64>(std::trunc(point.x()))) + QLatin1Char(',')
        + QString::number(static_cast<qint64>(std::trunc(point.y())));
}

QString applicationName(const RunningApplication& application)
{
    return application.localizedName.value_or(QStringLiteral("unknown"));
}

} // namespace

AccessibilityInteractions::AccessibilityInteractions(AccessibilityService& service, const Clock& clock, AppLogger& logger)
    : m_service(service)
    , m_clock(clock)
    , m_logger(logger)
{
}

std::optional<QString> AccessibilityInteractions::text(const AccessibleElement& element, const QString& attribute) const
{
    return AccessibilityTreeReader::stringAttribute(m_service, element, attribute, readTimeout);
}

bool AccessibilityInteractions::isGenericNavigationLabel(const QString& label)
{
    static const QStringList words {QStringLiteral("搜索"), QStringLiteral("search"), QStringLiteral("设置"), QStringLiteral("settings"),
        QStringLiteral("新建"), QStringLiteral("new"), QStringLiteral("关闭"), QStringLiteral("close"), QStringLiteral("返回"),
        QStringLiteral("back"), QStringLiteral("发送"), QStringLiteral("send"), QStringLiteral("更多"), QStringLiteral("more"),
        QStringLiteral("菜单"), QStringLiteral("menu"), QStringLiteral("聊天"), QStringLiteral("chats"), QStringLiteral("消息"),
        QStringLiteral("messages"), QStringLiteral("归档"), QStringLiteral("archived"), QStringLiteral("置顶"), QStringLiteral("pin"),
        QStringLiteral("打开位置")};
    const QString compact = label.toLower().remove(QLatin1Char(' '));
    return std::any_of(words.cbegin(), words.cend(), [&](const QString& word) { return compact.startsWith(word); });
}

QString AccessibilityInteractions::interactionLabel(const AccessibleElement& element, int depth) const
{
    // A password field's texts are never read.
    const auto role = text(element, AccessibilityAttribute::role);
    const auto subrole = text(element, AccessibilityAttribute::subrole);
    if (AccessibilityTreeReader::isSecureRole(role, subrole))
        return {};
    QStringList own;
    for (const QString& attribute : {AccessibilityAttribute::title, AccessibilityAttribute::value, AccessibilityAttribute::description}) {
        const auto value = text(element, attribute);
        if (!value)
            continue;
        const QString trimmed = value->trimmed();
        if (!trimmed.isEmpty() && !own.contains(trimmed))
            own.append(trimmed);
    }
    QString label;
    if (!own.isEmpty()) {
        label = own.join(QLatin1Char(' '));
    } else if (depth < labelLevels) {
        QStringList below;
        const auto children = AccessibilityTreeReader::elementList(m_service, element, AccessibilityAttribute::children, readTimeout);
        for (const AccessibleElement& child : children) {
            const QString childLabel = interactionLabel(child, depth + 1);
            if (!childLabel.isEmpty())
                below.append(childLabel);
        }
        label = below.join(QLatin1Char(' '));
    }
    return cut(label);
}

std::optional<QString> AccessibilityInteractions::codexTaskRowTitle(const AccessibleElement& row) const
{
    const auto children = AccessibilityTreeReader::elementList(m_service, row, AccessibilityAttribute::children, readTimeout);
    for (const AccessibleElement& child : children) {
        if (text(child, AccessibilityAttribute::role) != QStringLiteral("AXStaticText"))
            continue;
        auto value = text(child, AccessibilityAttribute::value);
        if (!value)
            value = text(child, AccessibilityAttribute::title);
        if (!value)
            continue;
        const QString trimmed = value->trimmed();
        if (AccessibilityTreeReader::characterCount(trimmed) > 1 && trimmed != pinTask && trimmed != archiveTask)
            return cut(trimmed);
    }
    return std::nullopt;
}

bool AccessibilityInteractions::offersPress(const AccessibleElement& element) const
{
    const auto actions = m_service.actionNames(element, readTimeout);
    return actions && actions->contains(AccessibilityAction::press);
}

void AccessibilityInteractions::collect(const AccessibleElement& element, int depth, Walk& walk) const
{
    if (walk.candidates.size() >= walk.maximum || depth >= maximumDepth || m_clock.uptime() >= walk.deadline)
        return;
    const QString role = text(element, AccessibilityAttribute::role).value_or(QString());
    QString label = interactionLabel(element, 0);
    QString kind = genericKind;
    if (role == QStringLiteral("AXButton") && label.contains(pinTask) && label.contains(archiveTask)) {
        if (const auto title = codexTaskRowTitle(element)) {
            label = *title;
            kind = codexTaskRowKind;
        }
    }
    if (!label.isEmpty() && isInteractiveRole(role) && offersPress(element)) {
        const auto frame = AccessibilityTreeReader::rectAttribute(m_service, element, readTimeout);
        if (frame && frame->width() >= 80 && frame->width() <= 900 && frame->height() >= 18 && frame->height() <= 140)
            walk.candidates.append({label, frame->center(), role, kind, element});
    }
    const auto children = AccessibilityTreeReader::elementList(m_service, element, AccessibilityAttribute::children, readTimeout);
    for (const AccessibleElement& child : children)
        collect(child, depth + 1, walk);
}

QList<AccessibilityInteractionCandidate> AccessibilityInteractions::conversationCandidates(const RunningApplication& application,
    int maximum) const
{
    if (!m_service.isTrusted())
        return {};
    const auto applicationElement = m_service.applicationElement(application.processIdentifier, readTimeout);
    if (!applicationElement)
        return {};
    const AccessibleElement root = AccessibilityTreeReader::focusedWindowElement(m_service, *applicationElement, readTimeout)
                                       .value_or(*applicationElement);
    Walk walk;
    walk.maximum = maximum;
    walk.deadline = m_clock.uptime() + std::chrono::duration<double>(walkDeadline).count();
    collect(root, 0, walk);

    QList<AccessibilityInteractionCandidate> candidates = std::move(walk.candidates);
    const QString bundle = application.bundleIdentifier.value_or(QString()).toLower();
    if (bundle.contains(QStringLiteral("com.openai.codex")) || bundle.contains(QStringLiteral("com.openai.chat"))) {
        candidates.removeIf([](const AccessibilityInteractionCandidate& candidate) { return candidate.kind != codexTaskRowKind; });
    }
    candidates.removeIf([](const AccessibilityInteractionCandidate& candidate) { return isGenericNavigationLabel(candidate.label); });
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const AccessibilityInteractionCandidate& left, const AccessibilityInteractionCandidate& right) {
            if (std::abs(left.center.y() - right.center.y()) > 4)
                return left.center.y() < right.center.y();
            return left.center.x() < right.center.x();
        });
    return candidates;
}

bool AccessibilityInteractions::activate(const AccessibilityInteractionCandidate& candidate) const
{
    const bool success = m_service.performAction(candidate.element, AccessibilityAction::press, readTimeout);
    m_logger.log([&]() -> QString { return QStringLiteral("accessibilityTree interaction label=") + candidate.label + QStringLiteral(" role=") + candidate.role
        + QStringLiteral(" success=") + (success ? QStringLiteral("true") : QStringLiteral("false")); });
    return success;
}

bool AccessibilityInteractions::activateElement(QPointF point, const RunningApplication& application) const
{
    if (!m_service.isTrusted())
        return false;
    const QString name = applicationName(application);
    const auto applicationElement = m_service.applicationElement(application.processIdentifier, readTimeout);
    AccessibleRead hit {std::monostate(), AccessibilityError::failure};
    if (applicationElement)
        hit = m_service.elementAtPosition(*applicationElement, point, readTimeout);
    const auto* hitElement = std::get_if<AccessibleElement>(&hit.value);
    if (hit.error != AccessibilityError::success || !hitElement) {
        const int error = hit.error == AccessibilityError::success ? AccessibilityError::noValue : hit.error;
        m_logger.log([&]() -> QString { return QStringLiteral("accessibilityTree pointInteraction hitFailed app=") + name + QStringLiteral(" point=") + pointText(point)
            + QStringLiteral(" error=") + QString::number(error); });
        return false;
    }
    std::optional<AccessibleElement> element = *hitElement;
    for (int depth = 0; depth < pointAncestors && element; ++depth) {
        // A hit in an overlapping window of another application is not pressed.
        if (m_service.processIdentifier(*element, readTimeout) != application.processIdentifier)
            return false;
        if (offersPress(*element)) {
            const QString role = text(*element, AccessibilityAttribute::role).value_or(QStringLiteral("unknown"));
            const bool success = m_service.performAction(*element, AccessibilityAction::press, readTimeout);
            m_logger.log([&]() -> QString { return QStringLiteral("accessibilityTree pointInteraction app=") + name + QStringLiteral(" point=") + pointText(point)
                + QStringLiteral(" role=") + role + QStringLiteral(" depth=") + QString::number(depth) + QStringLiteral(" success=")
                + (success ? QStringLiteral("true") : QStringLiteral("false")); });
            if (success)
                return true;
        }
        element = AccessibilityTreeReader::elementAttribute(m_service, *element, AccessibilityAttribute::parent, readTimeout);
    }
    m_logger.log([&]() -> QString { return QStringLiteral("accessibilityTree pointInteraction noPressAncestor app=") + name + QStringLiteral(" point=") + pointText(point); });
    return false;
}

QCoro::Task<QList<AccessibilityInteractionCandidate>> AccessibilityInteractions::conversationCandidatesAsync(
    RunningApplication application, int maximum) const
{
    const AccessibilityInteractions* self = this;
    auto work = [self, application, maximum] { return self->conversationCandidates(application, maximum); };
    auto task = AccessibilityCalls::run(std::move(work));
    co_return co_await std::move(task);
}

QCoro::Task<bool> AccessibilityInteractions::activateAsync(AccessibilityInteractionCandidate candidate) const
{
    const AccessibilityInteractions* self = this;
    auto work = [self, candidate] { return self->activate(candidate); };
    auto task = AccessibilityCalls::run(std::move(work));
    co_return co_await std::move(task);
}

QCoro::Task<bool> AccessibilityInteractions::activateElementAsync(QPointF point, RunningApplication application) const
{
    const AccessibilityInteractions* self = this;
    auto work = [self, point, application] { return self->activateElement(point, application); };
    auto task = AccessibilityCalls::run(std::move(work));
    co_return co_await std::move(task);
}
