/*
 * Finds the settings window among the shareable windows and works out where in it the program's
 * row and switch are. Two sources are tried in turn: the accessibility tree, gathered by walk()
 * and judged by decide(), then a picture of the window, put through text recognition and judged by
 * readCapture(). A final answer from the tree ends the search, while a partial one is kept for
 * when the picture yields no row. Ambiguity is reported as a count of rows and never resolved by
 * guessing. The calls block, so they belong on a worker.
 */
#include "onboarding/permissions/PermissionSettingsLocator.h"

#include "onboarding/SystemLog.h"
#include "platform/PermissionProbe.h"
#include "platform/PrivateFiles.h"
#include "platform/RunningApplications.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/screen/ScreenGrabber.h"
#include "platform/screen/ShareableContent.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace PermissionSettingsLocator {

namespace {

using namespace std::chrono_literals;

constexpr auto messagingTimeout = 100ms;
// Tested between elements only, so a walk can overrun it by the reads of one element, each with
// its own messagingTimeout.
constexpr auto walkDeadline = 400ms;
constexpr int walkLimit = 350;
// Shares of the window's width and height. In a window 800 wide at x = 100, content has to start
// right of x = 300 to count as being outside the sidebar.
constexpr double sidebarShare = 0.25;
constexpr double headerShare = 0.2;
// A label needs this confidence to be considered at all, and the higher one below to count without
// a switch beside it.
constexpr double labelConfidence = 0.5;
constexpr double labelWithoutSwitchConfidence = 0.8;
constexpr double enabledBlueShare = 0.08;

// Lets names differ in case, outer blanks and the suffix: " Foo.APP " and "foo" both become "foo".
// The rest has to be equal, so a longer text that merely contains the name does not match.
QString normalized(const QString& text)
{
    return text.trimmed().toLower().remove(QStringLiteral(".app"));
}

bool matchesAny(const QString& text, const QStringList& names)
{
    return std::any_of(names.begin(), names.end(), [&](const QString& name) { return matches(text, name); });
}

// For example, (0, 122, 255) passes all three tests, while pure blue (0, 0, 255) fails for lack of
// green.
bool isAccentBlue(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    return b >= 151 && b - r >= 71 && g >= 71;
}

// Besides accent blue, accepts a neutral grey that stands out from the background. Against a
// reference of 255 a grey of 200 passes; against 210 it fails, being only 10 away.
bool isSwitchPixel(QRgb pixel, int referenceRed)
{
    if (isAccentBlue(pixel))
        return true;
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    return r >= 65 && r <= 232 && std::abs(r - g) <= 7 && std::abs(g - b) <= 7 && std::abs(r - referenceRed) >= 12;
}

// Needs both position and size. If either read fails or holds another type there is no frame,
// rather than one with made-up zeros.
std::optional<QRectF> frameOf(AccessibilityService& accessibility, const AccessibleElement& element)
{
    const AccessibleRead position = accessibility.read(element, AccessibilityAttribute::position, messagingTimeout);
    const AccessibleRead size = accessibility.read(element, AccessibilityAttribute::size, messagingTimeout);
    const auto* point = std::get_if<QPointF>(&position.value);
    const auto* extent = std::get_if<QSizeF>(&size.value);
    if (position.error != AccessibilityError::success || size.error != AccessibilityError::success || !point || !extent)
        return std::nullopt;
    return QRectF(*point, *extent);
}

std::optional<QString> textOf(AccessibilityService& accessibility, const AccessibleElement& element, const QString& attribute)
{
    const AccessibleRead read = accessibility.read(element, attribute, messagingTimeout);
    if (read.error != AccessibilityError::success)
        return std::nullopt;
    if (const auto* text = std::get_if<QString>(&read.value))
        return *text;
    return std::nullopt;
}

// Resolves symbolic links so that two spellings of one file compare equal. canonicalFilePath() is
// empty for a file that does not exist, hence the fallback to a purely textual clean-up.
QString canonicalPath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// The program paths a row's label, its parent or grandparent name (within a row's height).
QStringList rowFilePaths(AccessibilityService& accessibility, const AccessibleElement& label, const QRectF& labelFrame)
{
    QStringList paths;
    // Keeps the climb inside one row: a label 16 high allows 80, one 30 high allows 120. A taller
    // ancestor probably holds several rows, and its path could belong to another program.
    const double heightLimit = std::max(4 * labelFrame.height(), 80.0);
    AccessibleElement current = label;
    for (int level = 0; level < 3; ++level) {
        const std::optional<QRectF> frame = frameOf(accessibility, current);
        if (!frame || frame->height() > heightLimit)
            break;
        for (const QString& attribute :
             {AccessibilityAttribute::url, AccessibilityAttribute::document, AccessibilityAttribute::identifier}) {
            const std::optional<QString> text = textOf(accessibility, current, attribute);
            if (!text)
                continue;
            // Only local file URLs and absolute paths ending in ".app" count; other identifiers
            // are passed over.
            if (text->startsWith(QStringLiteral("file://"))) {
                const QUrl url(*text);
                if (url.isValid() && url.isLocalFile())
                    paths.append(url.toLocalFile());
            } else if (text->startsWith(QLatin1Char('/')) && text->endsWith(QStringLiteral(".app"))) {
                paths.append(*text);
            }
        }
        const AccessibleRead parent = accessibility.read(current, AccessibilityAttribute::parent, messagingTimeout);
        const auto* next = std::get_if<AccessibleElement>(&parent.value);
        if (parent.error != AccessibilityError::success || !next || next->isNull())
            break;
        current = *next;
    }
    return paths;
}

PermissionSettingsLocation windowOnly(const QRectF& window)
{
    return PermissionSettingsLocation {.window = window};
}

} // namespace

bool matches(const QString& first, const QString& second)
{
    return normalized(first) == normalized(second);
}

// Looks for the switch to the right of a label, in image pixels. It scans along the label's middle
// line, grows each switch-coloured pixel into a connected region and keeps the regions with a
// switch's proportions. The label's height is the yardstick, so the limits follow the scale of the
// picture.
std::optional<QRect> switchRect(const QImage& source, const QRectF& label)
{
    if (source.isNull())
        return std::nullopt;
    // The conversion is what makes it valid to read the scan lines as QRgb.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    const double h = label.height();
    const int y0 = std::clamp(int(label.center().y()), 0, height - 1);
    // Starts one label height past the text, and the region may reach one label height above and
    // below it. A label from 100 to 120 allows rows 80 to 140.
    const int xs = std::clamp(int(label.right() + h), 0, width - 1);
    const int top = std::max(int(label.top() - h), 0);
    const int bottom = std::min(int(label.bottom() + h), height - 1);
    // Samples the row's background near the right edge, on the same line as the label.
    const int referenceRed = qRed(image.pixel(width <= 8 ? 0 : width - 8, y0));
    const auto pixelAt = [&](int x, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]; };

    std::vector<bool> taken(size_t(width) * size_t(height), false);
    std::vector<QRect> accepted;
    for (int x = xs; x < width; ++x) {
        const size_t start = size_t(y0) * size_t(width) + size_t(x);
        // Pixels of a region already grown are skipped, so one switch crossed by the scan line is
        // not counted once per column.
        if (taken[start] || !isSwitchPixel(pixelAt(x, y0), referenceRed))
            continue;
        taken[start] = true;
        int minX = x, maxX = x, minY = y0, maxY = y0;
        std::deque<QPoint> queue {QPoint(x, y0)};
        while (!queue.empty()) {
            const QPoint p = queue.front();
            queue.pop_front();
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
            for (const QPoint step : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) {
                const QPoint n = p + step;
                if (n.x() < xs || n.x() >= width || n.y() < top || n.y() > bottom)
                    continue;
                const size_t index = size_t(n.y()) * size_t(width) + size_t(n.x());
                if (taken[index] || !isSwitchPixel(pixelAt(n.x(), n.y()), referenceRed))
                    continue;
                taken[index] = true;
                queue.push_back(n);
            }
        }
        const int bw = maxX - minX + 1;
        const int bh = maxY - minY + 1;
        const double ratio = double(bw) / double(bh);
        // With a label 20 high, a region of 52 by 30 is accepted (ratio 1.73). One of 80 by 20
        // fits both size ranges but is rejected for its ratio of 4.
        if (bw >= 1.8 * h && bw <= 5 * h && bh >= 0.7 * h && bh <= 2.5 * h && ratio >= 1.5 && ratio <= 3.5)
            accepted.push_back(QRect(minX, minY, bw, bh));
    }
    // Two plausible regions are as useless as none, since nothing here tells which one is the
    // switch.
    if (accepted.size() != 1)
        return std::nullopt;
    return accepted.front();
}

// Judges by the share of accent blue inside the rectangle, in image pixels. Of the 1560 pixels in
// a 52 by 30 switch, 125 must be blue. A rectangle wholly outside the image gives no answer
// instead of "off".
std::optional<bool> isSwitchEnabled(const QImage& image, const QRectF& rect)
{
    const QRect crop = rect.toAlignedRect().intersected(image.rect());
    if (crop.isEmpty())
        return std::nullopt;
    const QImage pixels = image.copy(crop).convertToFormat(QImage::Format_ARGB32);
    qint64 blue = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            blue += isAccentBlue(line[x]) ? 1 : 0;
    }
    return double(blue) / double(qint64(pixels.width()) * pixels.height()) > enabledBlueShare;
}

// Reads the picture in fractions of its size, as the recognizer's boxes are given, and returns
// rectangles in the coordinates of the window argument. At least the window is returned in every
// case.
PermissionSettingsLocation readCapture(const QImage& image, const QRectF& window, const QString& appName,
                                       SystemPermission permission, const QList<RecognizedTextLine>& lines, SystemLog* log)
{
    const double width = image.width();
    const double height = image.height();
    // The title of another permission's page in the header means that rows found here would
    // concern the wrong permission, so none are reported.
    for (const SystemPermission other :
         {SystemPermission::microphone, SystemPermission::screenCapture, SystemPermission::accessibility}) {
        if (other == permission)
            continue;
        for (const RecognizedTextLine& line : lines) {
            if (line.box.left() > sidebarShare && line.box.top() < headerShare
                && matchesAny(line.text, SettingsDesktop::pageTitles(other)))
                return windowOnly(window);
        }
    }
    struct OwnLabel {
        QRectF rect;
        std::optional<QRect> toggle;
    };
    QList<OwnLabel> own;
    for (const RecognizedTextLine& line : lines) {
        if (line.confidence < labelConfidence || !matches(line.text, appName) || !(line.box.left() > sidebarShare))
            continue;
        const QRectF rect(line.box.left() * width, line.box.top() * height, line.box.width() * width,
                          line.box.height() * height);
        const std::optional<QRect> toggle = switchRect(image, rect);
        // A label read with confidence 0.6 counts only if a switch was found beside it; one read
        // with 0.85 counts on its own.
        if (line.confidence >= labelWithoutSwitchConfidence || toggle)
            own.append({rect, toggle});
    }
    if (log)
        log->write(QStringLiteral("permissionGuidance locate ownLabels=%1").arg(own.size()));
    // Several rows bear the name, so only their number is given and no rectangle to point at.
    if (own.size() >= 2)
        return PermissionSettingsLocation {.window = window, .matchingRows = int(own.size())};
    if (own.isEmpty())
        return windowOnly(window);
    // Derived from the real image size, whatever size was asked for. With a window 800 wide at x =
    // 100 and an image 1600 wide, pixel 1000 maps to 100 + 1000 * 0.5 = 600.
    const double sx = window.width() / width;
    const double sy = window.height() / height;
    const auto toWindow = [&](const QRectF& r) {
        return QRectF(window.left() + r.x() * sx, window.top() + r.y() * sy, r.width() * sx, r.height() * sy);
    };
    PermissionSettingsLocation location {.window = window, .matchingRows = 1, .appRow = toWindow(own.front().rect)};
    if (own.front().toggle) {
        location.toggle = toWindow(*own.front().toggle);
        // Takes the rectangle in image pixels, not the converted one stored just above.
        location.toggleEnabled = isSwitchEnabled(image, *own.front().toggle);
    }
    return location;
}

// Visits the application's elements breadth first and records those that overlap the window. An
// element with no frame or outside the window is not recorded, but its children are still visited.
// The result may be incomplete when a limit ends the walk.
QList<SettingsNode> walk(AccessibilityService& accessibility, qint64 processIdentifier, const QRectF& window)
{
    QList<SettingsNode> nodes;
    const std::optional<AccessibleElement> application = accessibility.applicationElement(processIdentifier, messagingTimeout);
    if (!application)
        return nodes;
    const QDeadlineTimer deadline(walkDeadline);
    std::vector<AccessibleElement> queue {*application};
    size_t next = 0;
    int taken = 0;
    while (taken < walkLimit && next < queue.size() && !deadline.hasExpired()) {
        // A copy, because appending the children below may reallocate the queue.
        const AccessibleElement element = queue[next++];
        const std::optional<QRectF> frame = frameOf(accessibility, element);
        if (frame && frame->intersects(window)) {
            SettingsNode node {.frame = *frame, .element = element};
            QStringList texts;
            for (const QString& attribute :
                 {AccessibilityAttribute::title, AccessibilityAttribute::value, AccessibilityAttribute::description}) {
                const std::optional<QString> text = textOf(accessibility, element, attribute);
                // An element often repeats its title as its value. Joining both would give "Foo
                // Foo", which no longer equals the name "Foo".
                if (text && !texts.contains(*text))
                    texts.append(*text);
            }
            node.text = texts.join(QLatin1Char(' '));
            node.role = textOf(accessibility, element, AccessibilityAttribute::role).value_or(QString());
            // Read again for its number or flag, since textOf() yields only strings. Any other
            // type leaves the node's value absent, meaning unknown and not off.
            const AccessibleRead value = accessibility.read(element, AccessibilityAttribute::value, messagingTimeout);
            if (value.error == AccessibilityError::success) {
                if (const auto* number = std::get_if<double>(&value.value))
                    node.value = *number != 0;
                else if (const auto* flag = std::get_if<bool>(&value.value))
                    node.value = *flag;
            }
            nodes.append(node);
        }
        // Counts unrecorded elements too, so the limit bounds the work done and not the size of
        // the result.
        ++taken;
        const AccessibleRead children = accessibility.read(element, AccessibilityAttribute::children, messagingTimeout);
        if (const auto* list = std::get_if<QList<AccessibleElement>>(&children.value);
            list && children.error == AccessibilityError::success)
            queue.insert(queue.end(), list->begin(), list->end());
    }
    return nodes;
}

// Sorts the outcome into three: an answer that ends the search, a partial result with a row but no
// single switch, or nothing when the page or the label was not found. Without an accessibility
// service or a path, rows are told apart by name alone.
TreeDecision decide(const QList<SettingsNode>& nodes, const QRectF& window, const QString& appName,
                    const QString& appPath, SystemPermission permission, AccessibilityService* accessibility)
{
    const double sidebar = window.left() + sidebarShare * window.width();
    const double header = window.top() + headerShare * window.height();
    const QStringList titles = SettingsDesktop::pageTitles(permission);
    // The title has to be in the header and right of the sidebar, because a page name in the
    // sidebar does not show that the page is open.
    const bool pageConfirmed = std::any_of(nodes.begin(), nodes.end(), [&](const SettingsNode& node) {
        return node.frame.left() > sidebar && node.frame.top() < header && matchesAny(node.text, titles);
    });
    if (!pageConfirmed)
        return {};
    QList<const SettingsNode*> labels;
    for (const SettingsNode& node : nodes) {
        if (node.role == QStringLiteral("AXStaticText") && matches(node.text, appName) && node.frame.left() > sidebar)
            labels.append(&node);
    }
    QList<const SettingsNode*> confirmed;
    if (!appPath.isEmpty() && accessibility) {
        const QString wanted = canonicalPath(appPath);
        for (const SettingsNode* label : labels) {
            const QStringList paths = rowFilePaths(*accessibility, label->element, label->frame);
            if (std::any_of(paths.begin(), paths.end(), [&](const QString& path) { return canonicalPath(path) == wanted; }))
                confirmed.append(label);
        }
    }
    // One row confirmed by its path wins over others of the same name; failing that, a lone label
    // is enough. With three labels, one confirmed path selects its row, while none or two leave
    // the choice open and the count of 3 is reported.
    const SettingsNode* chosen = confirmed.size() == 1 ? confirmed.front() : labels.size() == 1 ? labels.front() : nullptr;
    if (!chosen) {
        if (labels.isEmpty())
            return {};
        return {.answer = PermissionSettingsLocation {.window = window, .matchingRows = int(labels.size())}};
    }
    QList<const SettingsNode*> candidates;
    // A switch belongs to the row if it starts right of the label and their centres are closer
    // than the taller of the two. With a label 16 high centred at 300, a switch 22 high centred at
    // 310 fits, and one at 340 does not.
    for (const SettingsNode& node : nodes) {
        if ((node.role == QStringLiteral("AXCheckBox") || node.role == QStringLiteral("AXSwitch"))
            && node.frame.left() > chosen->frame.right()
            && std::abs(node.frame.center().y() - chosen->frame.center().y())
                < std::max(node.frame.height(), chosen->frame.height()))
            candidates.append(&node);
    }
    if (candidates.size() == 1) {
        return {.answer = PermissionSettingsLocation {.window = window,
                                                      .toggle = candidates.front()->frame,
                                                      .toggleEnabled = candidates.front()->value,
                                                      .matchingRows = 1,
                                                      .appRow = chosen->frame}};
    }
    // No switch or several: the row is known, but the picture may still settle the switch.
    return {.partial = PermissionSettingsLocation {.window = window, .matchingRows = 1, .appRow = chosen->frame}};
}

// Empty only when no settings window could be determined. Once there is one, each later failure
// falls back to the partial result or to the bare window, so the caller can still follow it.
std::optional<PermissionSettingsLocation> locate(const Facilities& facilities, const QString& appName,
                                                 const QString& appPath, SystemPermission permission)
{
    if (!facilities.runningApplications || !facilities.shareableContent)
        return std::nullopt;
    ShareableContentSnapshot content;
    try {
        content = facilities.shareableContent->current();
    } catch (const ScreenCaptureFailure&) {
        return std::nullopt;
    }
    std::optional<ShareableWindow> window;
    // Takes the first on-screen window in layer 0 whose owner is the settings application, so the
    // snapshot's order decides between several.
    for (const ShareableWindow& candidate : content.windows) {
        if (!candidate.onScreen || candidate.layer != 0 || !candidate.ownerProcessID)
            continue;
        const std::optional<RunningApplication> owner =
            facilities.runningApplications->application(*candidate.ownerProcessID);
        if (owner && facilities.desktop.isSettingsApplication(*owner)) {
            window = candidate;
            break;
        }
    }
    if (!window)
        return std::nullopt;
    const QRectF frame = window->frame;
    // No row can exist on these pages: neither walk nor read the window every second.
    if (!facilities.desktop.listsApplications)
        return windowOnly(frame);

    std::optional<PermissionSettingsLocation> partial;
    if (facilities.accessibility && facilities.permissions && facilities.permissions->accessibilityTrusted()) {
        const QList<SettingsNode> nodes = walk(*facilities.accessibility, *window->ownerProcessID, frame);
        TreeDecision decision = decide(nodes, frame, appName, appPath, permission, facilities.accessibility);
        // This includes the case of several rows of one name, for which the picture is not
        // consulted.
        if (decision.answer)
            return decision.answer;
        partial = decision.partial;
    }
    if (!facilities.permissions || !facilities.permissions->screenCaptureAuthorized() || !facilities.screenGrabber
        || !facilities.textRecognizer)
        return partial ? partial : windowOnly(frame);

    QImage capture;
    try {
        // A failed grab leaves the image null, which the test below treats like a missing grabber.
        capture = facilities.screenGrabber->grabWindow(*window, (frame.size() * 2).toSize(), false);
    } catch (const ScreenCaptureFailure&) {
    }
    if (capture.isNull())
        return partial ? partial : windowOnly(frame);

    QList<RecognizedTextLine> lines;
    bool recognized = false;
    // The recognizer reads from a file, so the capture has to touch the disk. The directory and
    // the picture in it are removed when this object goes out of scope, on every way out.
    QTemporaryDir folder;
    if (folder.isValid()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        capture.save(&buffer, "PNG");
        const QString path = folder.filePath(QStringLiteral("settings.png"));
        if (PrivateFiles::writeAtomically(path, png)) {
            try {
                const TextRecognitionRequest request {.languages = {QStringLiteral("en-US"), QStringLiteral("zh-Hans")}};
                const auto results = facilities.textRecognizer->recognize(path, {request});
                // value(0) gives an empty list when there is no result; readCapture() then finds
                // no label and returns the bare window.
                lines = results.value(0);
                recognized = true;
            } catch (const TextRecognitionError&) {
            }
        }
    }
    const PermissionSettingsLocation image = recognized
        ? readCapture(capture, frame, appName, permission, lines, facilities.log)
        : windowOnly(frame);
    // A row count from the picture replaces the tree's partial result. Without one, the partial
    // result says more than the picture does and is preferred.
    if (image.matchingRows)
        return image;
    return partial ? partial : image;
}

} // namespace PermissionSettingsLocator
