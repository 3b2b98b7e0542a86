#pragma once

#include "onboarding/permissions/PermissionSettingsLocation.h"
#include "onboarding/permissions/SettingsDesktop.h"
#include "platform/AccessibilityService.h"
#include "platform/SystemPermission.h"
#include "platform/screen/TextRecognizer.h"

#include <QImage>
#include <QList>
#include <QRect>

#include <optional>

class PermissionProbe;
class RunningApplications;
class ScreenGrabber;
class ShareableContent;
class SystemLog;

// One element of the settings window met during the tree walk.
struct SettingsNode {
    QString role;
    QString text;
    QRectF frame;
    std::optional<bool> value;
    AccessibleElement element;
};

// Reads the settings window to find where it shows the program's row and switch for a
// permission. Only reads; keeps nothing between calls. Blocking: run it off the main
// thread.
namespace PermissionSettingsLocator {

struct Facilities {
    RunningApplications* runningApplications = nullptr;
    ShareableContent* shareableContent = nullptr;
    PermissionProbe* permissions = nullptr;
    AccessibilityService* accessibility = nullptr;
    ScreenGrabber* screenGrabber = nullptr;
    TextRecognizer* textRecognizer = nullptr;
    SystemLog* log = nullptr;
    SettingsDesktop desktop;
};

// Same name: both trimmed, lower-cased and stripped of every ".app", then equal.
bool matches(const QString& first, const QString& second);

// The one switch-shaped blob right of a label (image pixels, top-left origin); none for
// no blob or several.
std::optional<QRect> switchRect(const QImage& image, const QRectF& label);
// On when more than 8 % of the switch's pixels are accent blue; none when unreadable.
std::optional<bool> isSwitchEnabled(const QImage& image, const QRectF& rect);

// The answer from a capture of the window and the text recognised in it.
PermissionSettingsLocation readCapture(const QImage& image, const QRectF& window, const QString& appName,
                                       SystemPermission permission, const QList<RecognizedTextLine>& lines,
                                       SystemLog* log);

// What the walked nodes settle: an answer at once, a partial answer (one row, no switch),
// or nothing.
struct TreeDecision {
    std::optional<PermissionSettingsLocation> answer;
    std::optional<PermissionSettingsLocation> partial;
};
TreeDecision decide(const QList<SettingsNode>& nodes, const QRectF& window, const QString& appName,
                    const QString& appPath, SystemPermission permission, AccessibilityService* accessibility);

// Walks the application's tree breadth first: at most 350 elements within 0.4 s.
QList<SettingsNode> walk(AccessibilityService& accessibility, qint64 processIdentifier, const QRectF& window);

// The whole reading; none when no settings window is on screen.
std::optional<PermissionSettingsLocation> locate(const Facilities& facilities, const QString& appName,
                                                 const QString& appPath, SystemPermission permission);

} // namespace PermissionSettingsLocator
