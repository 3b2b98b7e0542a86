#include "insertion/EditableElementLocator.h"

#include "diagnostics/AppLogger.h"
#include "insertion/AccessibilityFocusResolver.h"
#include "screen/AccessibilityTreeReader.h"

#include <QSet>

#include <cmath>

namespace EditableElementLocator {
namespace {

namespace AX = AccessibilityAttribute;
using AccessibilityTreeReader::boolAttribute;
using AccessibilityTreeReader::elementAttribute;
using AccessibilityTreeReader::elementList;
using AccessibilityTreeReader::stringAttribute;

const QStringList browserBundleIdentifiers = {
    QStringLiteral("com.apple.Safari"), QStringLiteral("com.brave.Browser"), QStringLiteral("com.google.Chrome"),
    QStringLiteral("com.microsoft.edgemac"), QStringLiteral("company.thebrowser.Browser"), QStringLiteral("org.mozilla.firefox"),
};
const QStringList implicitPlaceholderValues = {
    QStringLiteral("随心输入"), QStringLiteral("message chatgpt"), QStringLiteral("message codex"), QStringLiteral("ask anything"),
    QStringLiteral("ask for follow-up changes"),
};

QString bundleText(const std::optional<QString>& bundle)
{
    return bundle.value_or(QStringLiteral("nil"));
}

QString whole(double value)
{
    if (!std::isfinite(value) || std::abs(value) > 9e18)
        return QStringLiteral("nan");
    return QString::number(static_cast<qint64>(value));
}

int score(AccessibilityService& service, const AccessibleElement& element, const std::optional<QRectF>& root)
{
    int points = 0;
    const auto role = stringAttribute(service, element, AX::role, readTimeout);
    if (role == QStringLiteral("AXTextArea"))
        points += 10;
    if (role == QStringLiteral("AXTextField"))
        points += 8;
    const QString roleDescription = stringAttribute(service, element, AX::roleDescription, readTimeout).value_or(QString());
    if (roleDescription.contains(QStringLiteral("text"), Qt::CaseInsensitive) || roleDescription.contains(QStringLiteral("文本")))
        points += 3;
    const auto placeholder = stringAttribute(service, element, AX::placeholderValue, readTimeout);
    // A password field's value is never read.
    if (!AccessibilityFocusResolver::isSecureTextInput(service, element)
        && sanitizedEditableValue(stringAttribute(service, element, AX::value, readTimeout), placeholder))
        points += 3;
    if (placeholder)
        points += 2;
    if (!AccessibilityFocusResolver::isSecureTextInput(service, element) && selectedTextRange(service, element))
        points += 4;
    if (boolAttribute(service, element, AX::focused, readTimeout) == true)
        points += 6;
    if (const auto rect = elementRect(service, element)) {
        if (rect->width() >= 220)
            points += 4;
        if (rect->height() >= 22 && rect->height() <= 220)
            points += 2;
        if (root && root->width() > 0) {
            if (rect->width() / root->width() >= 0.35)
                points += 4;
            if (rect->center().y() <= root->center().y())
                points += 2;
        }
    }
    return points;
}

} // namespace

std::optional<AccessibleTextRange> selectedTextRange(AccessibilityService& service, const AccessibleElement& element)
{
    const AccessibleRead read = service.read(element, AX::selectedTextRange, readTimeout);
    if (read.error != AccessibilityError::success)
        return std::nullopt;
    if (const auto* range = std::get_if<AccessibleTextRange>(&read.value))
        return *range;
    return std::nullopt;
}

std::optional<QRectF> elementRect(AccessibilityService& service, const AccessibleElement& element)
{
    const AccessibleRead position = service.read(element, AX::position, readTimeout);
    const AccessibleRead size = service.read(element, AX::size, readTimeout);
    const auto* point = std::get_if<QPointF>(&position.value);
    const auto* extent = std::get_if<QSizeF>(&size.value);
    if (position.error != AccessibilityError::success || size.error != AccessibilityError::success || !point || !extent)
        return std::nullopt;
    return QRectF(*point, *extent);
}

QString normalizedPlaceholderText(const QString& text)
{
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).join(QLatin1Char(' ')).toLower();
}

std::optional<QString> sanitizedEditableValue(const std::optional<QString>& value, const std::optional<QString>& placeholder)
{
    if (!value)
        return std::nullopt;
    const QString trimmedValue = value->trimmed();
    const QString trimmedPlaceholder = placeholder.value_or(QString()).trimmed();
    const QString normalized = normalizedPlaceholderText(trimmedValue);
    if (!trimmedPlaceholder.isEmpty() && normalized == normalizedPlaceholderText(trimmedPlaceholder))
        return std::nullopt;
    if (!normalized.isEmpty() && implicitPlaceholderValues.contains(normalized))
        return std::nullopt;
    return value;
}

bool isBrowserAddressFieldFallback(AccessibilityService& service, const AccessibleElement& element,
    const std::optional<QString>& bundleIdentifier, const std::optional<QRectF>& windowRect)
{
    if (!bundleIdentifier || !browserBundleIdentifiers.contains(*bundleIdentifier))
        return false;
    if (stringAttribute(service, element, AX::role, readTimeout) != QStringLiteral("AXTextField"))
        return false;
    const auto rect = elementRect(service, element);
    if (!rect || !windowRect || windowRect->width() <= 0)
        return false;
    const double fromTop = rect->center().y() - windowRect->top();
    return fromTop >= 0 && fromTop <= 130 && rect->height() <= 64 && rect->width() / windowRect->width() >= 0.3;
}

std::optional<AccessibleElement> focusedElement(AccessibilityService& service, const RunningApplication& application)
{
    if (!service.isTrusted())
        return std::nullopt;
    const auto snapshot = AccessibilityFocusResolver::resolve(service, nullptr, application.processIdentifier);
    if (!snapshot.permitsBestEffortPaste())
        return std::nullopt;
    if (snapshot.element)
        return AccessibilityFocusResolver::editableElement(service, *snapshot.element).value_or(*snapshot.element);
    const auto applicationElement = service.applicationElement(application.processIdentifier, readTimeout);
    if (!applicationElement)
        return std::nullopt;
    const bool windowAvailable = elementAttribute(service, *applicationElement, AX::focusedWindow, readTimeout).has_value();
    const auto found = fallbackEditableElement(service, *applicationElement, application.bundleIdentifier);
    if (found) {
        AppLogger::shared().log([&] {
            return QStringLiteral("focusedElement fallback bundle=%1 summary=%2")
                .arg(bundleText(application.bundleIdentifier), focusedElementDebugSummary(service, *found));
        });
        return found;
    }
    AppLogger::shared().log([&] {
        return QStringLiteral("focusedElement unavailable bundle=%1 appActive=false focusedWindowAvailable=%2")
            .arg(bundleText(application.bundleIdentifier), windowAvailable ? QStringLiteral("true") : QStringLiteral("false"));
    });
    return std::nullopt;
}

std::optional<AccessibleElement> fallbackEditableElement(AccessibilityService& service, const AccessibleElement& applicationElement,
    const std::optional<QString>& bundleIdentifier)
{
    const auto deadline = std::chrono::steady_clock::now() + fallbackDeadline;
    const auto focusedWindow = elementAttribute(service, applicationElement, AX::focusedWindow, readTimeout);
    const auto mainWindow = elementAttribute(service, applicationElement, AX::mainWindow, readTimeout);
    const QList<AccessibleElement> windows = elementList(service, applicationElement, AX::windows, readTimeout);
    QList<AccessibleElement> roots;
    for (const auto& candidate : QList<std::optional<AccessibleElement>> {focusedWindow, mainWindow}) {
        if (candidate && !roots.contains(*candidate))
            roots.append(*candidate);
    }
    for (const AccessibleElement& window : windows) {
        if (!roots.contains(window))
            roots.append(window);
    }
    const QString bundle = bundleText(bundleIdentifier);
    for (const AccessibleElement& root : roots) {
        const std::optional<QRectF> rootRect = elementRect(service, root);
        QList<AccessibleElement> queue {root};
        QSet<AccessibleElement> visited;
        QSet<AccessibleElement> seenEditable;
        std::optional<AccessibleElement> best;
        int bestScore = 0;
        int iterations = 0;
        int candidates = 0;
        qsizetype head = 0;
        while (head < queue.size() && iterations < fallbackNodeLimit && std::chrono::steady_clock::now() < deadline) {
            const AccessibleElement node = queue.at(head++);
            ++iterations;
            if (visited.contains(node))
                continue;
            visited.insert(node);
            const auto editable = AccessibilityFocusResolver::editableElement(service, node);
            if (editable && !seenEditable.contains(*editable)) {
                seenEditable.insert(*editable);
                if (isBrowserAddressFieldFallback(service, *editable, bundleIdentifier, rootRect)) {
                    AppLogger::shared().log([&] {
                        return QStringLiteral("fallbackEditableElement rejected reason=browserAddressField bundle=%1 rect=%2")
                            .arg(bundle, describe(elementRect(service, *editable)));
                    });
                } else {
                    ++candidates;
                    if (AccessibilityFocusResolver::textInputCapability(service, *editable) == true) {
                        const int points = score(service, *editable, rootRect);
                        if (points > 0 && (!best || points >= bestScore)) {
                            best = editable;
                            bestScore = points;
                        }
                    }
                }
            }
            QSet<AccessibleElement> children;
            for (const QString& attribute : {AX::children, AX::childrenInNavigationOrder, AX::visibleChildren, AX::rows, AX::contents}) {
                for (const AccessibleElement& child : elementList(service, node, attribute, readTimeout)) {
                    if (children.contains(child))
                        continue;
                    children.insert(child);
                    queue.append(child);
                }
            }
        }
        if (best) {
            AppLogger::shared().log([&] {
                return QStringLiteral("fallbackEditableElement best bundle=%1 iterations=%2 candidates=%3 score=%4 summary=%5")
                    .arg(bundle)
                    .arg(iterations)
                    .arg(candidates)
                    .arg(bestScore)
                    .arg(focusedElementDebugSummary(service, *best));
            });
            AppLogger::shared().log([&] {
                return QStringLiteral("fallbackEditableElement rootSelected bundle=%1 focusedWindowAvailable=%2 mainWindowAvailable=%3 "
                                      "windows=%4 rootRect=%5")
                    .arg(bundle, focusedWindow ? QStringLiteral("true") : QStringLiteral("false"),
                        mainWindow ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(windows.size())
                    .arg(describe(rootRect));
            });
            return best;
        }
        AppLogger::shared().log([&] {
            return QStringLiteral("fallbackEditableElement scanned bundle=%1 iterations=%2 candidates=%3 best=nil")
                .arg(bundle)
                .arg(iterations)
                .arg(candidates);
        });
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    AppLogger::shared().log([&] {
        return QStringLiteral("fallbackEditableElement none bundle=%1 focusedWindowAvailable=%2 mainWindowAvailable=%3 windows=%4")
            .arg(bundle, focusedWindow ? QStringLiteral("true") : QStringLiteral("false"),
                mainWindow ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(windows.size());
    });
    return std::nullopt;
}

std::optional<AccessibleElement> editableElementAtRecentClick(AccessibilityService& service, const ExternalClickSnapshot& click,
    const RunningApplication& application, const QDateTime& now)
{
    const qint64 age = std::max<qint64>(click.recordedAt.msecsTo(now), 0);
    const QString bundle = bundleText(application.bundleIdentifier);
    const QString point = whole(click.location.x()) + QLatin1Char(',') + whole(click.location.y());
    if (age > 300000) {
        AppLogger::shared().log([age] { return QStringLiteral("focusedElement clickHit skipped reason=stale ageMs=%1").arg(age); });
        return std::nullopt;
    }
    if (click.processIdentifier && *click.processIdentifier != application.processIdentifier) {
        AppLogger::shared().log([&] {
            return QStringLiteral("focusedElement clickHit skipped reason=appMismatch clickPID=%1 targetPID=%2")
                .arg(*click.processIdentifier)
                .arg(application.processIdentifier);
        });
        return std::nullopt;
    }
    const auto applicationElement = service.applicationElement(application.processIdentifier, readTimeout);
    AccessibleRead hit {std::monostate(), AccessibilityError::failure};
    if (applicationElement)
        hit = service.elementAtPosition(*applicationElement, click.location, readTimeout);
    const auto* hitElement = std::get_if<AccessibleElement>(&hit.value);
    if (hit.error != AccessibilityError::success || !hitElement) {
        AppLogger::shared().log([&] {
            return QStringLiteral("focusedElement clickHit unavailable bundle=%1 point=%2 ageMs=%3 error=%4").arg(bundle, point).arg(age).arg(hit.error);
        });
        return std::nullopt;
    }
    const auto editable = AccessibilityFocusResolver::editableElement(service, *hitElement);
    if (!editable) {
        AppLogger::shared().log([&] {
            return QStringLiteral("focusedElement clickHit rejected reason=notEditable bundle=%1 point=%2 ageMs=%3 hit=%4")
                .arg(bundle, point)
                .arg(age)
                .arg(focusedElementDebugSummary(service, *hitElement));
        });
        return std::nullopt;
    }
    std::optional<QRectF> windowRect;
    if (const auto window = elementAttribute(service, *applicationElement, AX::focusedWindow, readTimeout))
        windowRect = elementRect(service, *window);
    if (isBrowserAddressFieldFallback(service, *editable, application.bundleIdentifier, windowRect)) {
        AppLogger::shared().log([&] {
            return QStringLiteral("focusedElement clickHit rejected reason=browserAddressField bundle=%1 point=%2").arg(bundle, point);
        });
        return std::nullopt;
    }
    AppLogger::shared().log([&] {
        return QStringLiteral("focusedElement clickHit accepted bundle=%1 point=%2 ageMs=%3 summary=%4")
            .arg(bundle, point)
            .arg(age)
            .arg(focusedElementDebugSummary(service, *editable));
    });
    return editable;
}

std::optional<QRectF> focusedAnchorRect(AccessibilityService& service, const RunningApplication& application)
{
    if (!service.isTrusted())
        return std::nullopt;
    const auto applicationElement = service.applicationElement(application.processIdentifier, readTimeout);
    if (!applicationElement)
        return std::nullopt;
    const auto rectOf = [&](const QString& attribute) -> std::optional<QRectF> {
        const auto element = elementAttribute(service, *applicationElement, attribute, readTimeout);
        return element ? elementRect(service, *element) : std::nullopt;
    };
    if (const auto focused = rectOf(AX::focusedUIElement))
        return focused;
    if (const auto fallback = fallbackEditableElement(service, *applicationElement, application.bundleIdentifier)) {
        if (const auto rect = elementRect(service, *fallback)) {
            AppLogger::shared().log([&] {
                return QStringLiteral("focusedAnchorRect fallbackRect bundle=%1 rect=%2").arg(bundleText(application.bundleIdentifier), describe(rect));
            });
            return rect;
        }
    }
    return rectOf(AX::focusedWindow);
}

QString focusedElementDebugSummary(AccessibilityService& service, const AccessibleElement& element)
{
    const auto text = [&](const QString& attribute) {
        return stringAttribute(service, element, attribute, readTimeout).value_or(QStringLiteral("nil"));
    };
    const bool secure = AccessibilityFocusResolver::isSecureTextInput(service, element);
    const bool hasValue = !secure && stringAttribute(service, element, AX::value, readTimeout).has_value();
    const auto range = secure ? std::nullopt : selectedTextRange(service, element);
    QStringList names = service.attributeNames(element, readTimeout);
    names.sort();
    return QStringLiteral("role=%1 subrole=%2 roleDesc=%3 title=%4 hasValue=%5 selectedRange=%6 attrs=[%7]")
        .arg(text(AX::role), text(AX::subrole), text(AX::roleDescription), text(AX::title),
            hasValue ? QStringLiteral("true") : QStringLiteral("false"),
            range ? QStringLiteral("%1,%2").arg(range->location).arg(range->length) : QStringLiteral("nil"), names.join(QLatin1Char(',')));
}

QString describe(const std::optional<QRectF>& rect)
{
    if (!rect)
        return QStringLiteral("nil");
    return QStringLiteral("x=%1 y=%2 w=%3 h=%4").arg(whole(rect->x()), whole(rect->y()), whole(rect->width()), whole(rect->height()));
}

QString describe(const std::optional<RunningApplication>& application, bool isActive, bool isTerminated)
{
    if (!application)
        return QStringLiteral("nil");
    return QStringLiteral("%1 bundle=%2 pid=%3 active=%4 terminated=%5")
        .arg(application->localizedName.value_or(QStringLiteral("unknown")), bundleText(application->bundleIdentifier))
        .arg(application->processIdentifier)
        .arg(isActive ? QStringLiteral("true") : QStringLiteral("false"), isTerminated ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace EditableElementLocator
