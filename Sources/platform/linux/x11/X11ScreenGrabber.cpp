/*
 * Turns a window or a display into an RGB32 image of the requested size. Both public grabs lock
 * the shared connection for their whole length, work out the root area concerned, read its pixels,
 * draw the pointer on top and scale last. Pixels come through one shared segment that grows when a
 * larger picture is needed, with a plain XGetImage as fallback. Failures leave as
 * ScreenCaptureFailure, while a missing cursor only leaves the picture without one.
 */
#include "platform/linux/x11/X11ScreenGrabber.h"

#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/linux/x11/X11Connection.h"

#include <QPainter>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

bool compositingManagerRuns(Display* display)
{
    // The selection is named per screen, so screen 0 gives _NET_WM_CM_S0; a running compositing
    // manager owns it.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.constData(), False)) != None;
}

// Copies an XImage into a Format_RGB32 QImage.
QImage toQImage(XImage* image)
{
    QImage result(image->width, image->height, QImage::Format_RGB32);
    // Words can be copied unchanged only if the masks match QRgb's layout and the image has this
    // machine's byte order.
    const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00
        && image->blue_mask == 0xff && image->byte_order == (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? LSBFirst : MSBFirst);
    for (int y = 0; y < image->height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        if (direct) {
            // One pass: the copy and the opaque alpha byte Format_RGB32 asks for.
            const auto* source = reinterpret_cast<const std::uint32_t*>(image->data + qsizetype(y) * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x)
                row[x] = source[x] | 0xff000000u;
            continue;
        }
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const auto channel = [pixel](unsigned long mask) {
                // A zero mask has no lowest set bit to find and would leave zero as the divisor.
                if (!mask)
                    return 0;
                int shift = 0;
                while (!((mask >> shift) & 1))
                    ++shift;
                const unsigned long maximum = mask >> shift;
                // Stretches the channel to 0..255: with red mask 0xf800, shift is 11 and maximum
                // 31, so a raw 16 becomes 16 * 255 / 31 = 131.
                return int(((pixel & mask) >> shift) * 255 / maximum);
            };
            row[x] = qRgb(channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask));
        }
    }
    return result;
}

} // namespace

// A fresh segment for every grab cost a page fault per 4 KiB page, in the server and here,
// which was most of a display grab's time; one kept attached is faulted in once.
struct X11ScreenGrabber::SharedSegment {
    XShmSegmentInfo info {};
    // Bytes attached; zero also means that there is no segment, which is what release() and
    // reserve() go by.
    std::size_t capacity = 0;

    // Gives up the segment; the server's side is detached as well while its display is there.
    void release(Display* display)
    {
        if (!capacity)
            return;
        if (display)
            XShmDetach(display, &info);
        shmdt(info.shmaddr);
        info = {};
        capacity = 0;
    }

    // Makes the segment hold at least `size` bytes; false when MIT-SHM cannot be used.
    bool reserve(Display* display, std::size_t size, X11Connection::Session& session)
    {
        // The segment never shrinks: after a 1920x1080 grab at 4 bytes a pixel (8294400 bytes), an
        // 800x600 one (1920000) reuses it.
        if (capacity >= size)
            return true;
        // The old segment goes first, leaving capacity at zero, so a failure below makes the next
        // call try again.
        release(display);
        info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (info.shmid < 0)
            return false;
        info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        info.readOnly = False;
        // shmat reports failure as -1, not as a null pointer.
        const bool mapped = info.shmaddr != reinterpret_cast<char*>(-1);
        // XShmAttach only sends the request; a server that cannot reach the segment refuses with
        // an X error, so that is checked too.
        const bool attached = mapped && XShmAttach(display, &info) && session.takeError() == 0;
        // Marked for removal at once (after the server attached), so nothing outlives a crash.
        shmctl(info.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (mapped)
                shmdt(info.shmaddr);
            info = {};
            return false;
        }
        capacity = size;
        return true;
    }
};

namespace {

// Reads a rectangle of a drawable; MIT-SHM first. Null when the drawable is gone.
QImage readRectangle(Display* display, Drawable drawable, const QRect& rect, X11ScreenGrabber::SharedSegment& segment,
                     X11Connection::Session& session)
{
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    if (XShmQueryExtension(display)) {
        // Created without data to learn bytes_per_line, which sets the segment's size. The image
        // keeps a pointer to segment.info, so reserve() may still fill that in before XShmGetImage
        // uses it.
        XImage* image = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &segment.info,
                                        unsigned(rect.width()), unsigned(rect.height()));
        if (image) {
            QImage result;
            if (segment.reserve(display, std::size_t(image->bytes_per_line) * std::size_t(image->height), session)) {
                image->data = segment.info.shmaddr;
                const bool read = XShmGetImage(display, drawable, image, rect.x(), rect.y(), AllPlanes);
                if (session.takeError() == 0 && read)
                    result = toQImage(image);
            }
            // The pixels belong to the segment, which stays for later grabs; toQImage has already
            // made its own copy.
            image->data = nullptr;
            XDestroyImage(image);
            // Any shared memory failure falls through to XGetImage, so it costs time rather than
            // the grab.
            if (!result.isNull())
                return result;
        }
    }
    XImage* image = XGetImage(display, drawable, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()),
                              AllPlanes, ZPixmap);
    // Takes the error of a failed XGetImage so that a later check does not meet it; the null image
    // already tells of the failure.
    session.takeError();
    if (!image)
        return {};
    QImage result = toQImage(image);
    XDestroyImage(image);
    return result;
}

// Draws the pointer's current image into a picture of the root area `area`.
void drawCursor(Display* display, QImage& picture, const QRect& area)
{
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase))
        return;
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (!cursor)
        return;
    // XFixes hands out 32-bit ARGB pixels stored in longs.
    QImage image(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < cursor->height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < cursor->width; ++x)
            row[x] = QRgb(cursor->pixels[y * cursor->width + x] & 0xffffffffu);
    }
    QPainter painter(&picture);
    // The hot spot sits at the pointer's position: pointer (500, 300), hot spot (4, 4) and area
    // origin (400, 200) put the image at (96, 96). Parts outside the picture are clipped.
    painter.drawImage(QPoint(cursor->x - cursor->xhot - area.x(), cursor->y - cursor->yhot - area.y()), image);
    XFree(cursor);
}

// Stretches to exactly `outputSize`, without keeping the proportions. The conversion comes last
// because smooth scaling may return another format.
QImage fitted(QImage picture, QSize outputSize)
{
    if (picture.size() != outputSize)
        picture = picture.scaled(outputSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return picture.convertToFormat(QImage::Format_RGB32);
}

// The part of `area` on the root, read from the root; the rest stays black.
QImage readRootArea(Display* display, const QRect& area, X11ScreenGrabber::SharedSegment& segment,
                    X11Connection::Session& session)
{
    const Window root = DefaultRootWindow(display);
    const QRect rootRect(0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display)));
    // The server rejects a read of the root that reaches beyond its edges, so only the overlap is
    // asked for.
    const QRect visible = area.intersected(rootRect);
    if (visible.isEmpty())
        throw ScreenCaptureFailure(QStringLiteral("The area is outside the screen"));
    const QImage part = readRectangle(display, root, visible, segment, session);
    if (part.isNull())
        throw ScreenCaptureFailure(QStringLiteral("The screen could not be read"));
    if (visible == area)
        return part;
    QImage whole(area.size(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    QPainter painter(&whole);
    // An 800x600 area at (-100, 50) has its visible part start at (0, 50), which is drawn at (100,
    // 0), leaving 100 black columns on the left.
    painter.drawImage(visible.topLeft() - area.topLeft(), part);
    return whole;
}

} // namespace

X11ScreenGrabber::X11ScreenGrabber(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
    , m_segment(std::make_unique<SharedSegment>())
{
}

X11ScreenGrabber::~X11ScreenGrabber()
{
    // The segment is used under the connection's lock, its release included. Without a display,
    // release() still unmaps this side.
    X11Connection::Session session = m_connection->lock();
    m_segment->release(session.display());
}

QImage X11ScreenGrabber::grabWindow(const ShareableWindow& window, QSize outputSize, bool includeCursor)
{
    X11Connection::Session session = m_connection->lock();
    Display* display = session.display();
    if (!display)
        throw ScreenCaptureFailure(QStringLiteral("No X display"));
    XWindowAttributes attributes;
    const bool exists = XGetWindowAttributes(display, Window(window.windowID), &attributes);
    // A destroyed window shows as an X error, and an unmapped one has no contents to read; both
    // count as gone. takeError() stands first so that it runs whatever the other tests say.
    if (session.takeError() != 0 || !exists || attributes.map_state != IsViewable)
        throw ScreenCaptureFailure(QStringLiteral("The window %1 is gone").arg(window.windowID));
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes' own x and y are relative to the parent, often a window manager's frame, so
    // the window's origin is translated to root coordinates instead.
    XTranslateCoordinates(display, Window(window.windowID), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    const QRect area(x, y, attributes.width, attributes.height);
    QImage picture;
    if (compositingManagerRuns(display)) {
        // Redirected windows keep their own contents, so covers do not show.
        picture = readRectangle(display, Window(window.windowID), QRect(0, 0, area.width(), area.height()), *m_segment,
                                session);
        if (picture.isNull())
            throw ScreenCaptureFailure(QStringLiteral("The window %1 is gone").arg(window.windowID));
    } else {
        picture = readRootArea(display, area, *m_segment, session);
    }
    // Drawn before scaling, since `area` is in root pixels; it is right for both branches, as each
    // picture has the size of `area`.
    if (includeCursor)
        drawCursor(display, picture, area);
    return fitted(std::move(picture), outputSize);
}

QImage X11ScreenGrabber::grabDisplay(const ShareableDisplay& target, QSize outputSize, bool includeCursor)
{
    X11Connection::Session session = m_connection->lock();
    Display* display = session.display();
    if (!display)
        throw ScreenCaptureFailure(QStringLiteral("No X display"));
    // The display is read as its rectangle of the root, with the frame rounded to whole pixels.
    const QRect area = target.frame.toRect();
    QImage picture = readRootArea(display, area, *m_segment, session);
    if (includeCursor)
        drawCursor(display, picture, area);
    return fitted(std::move(picture), outputSize);
}
