#include "platform/wayland/WaylandShareableContent.h"

#include "platform/screen/ScreenCaptureFailure.h"

#include <QGuiApplication>
#include <QScreen>

WaylandShareableContent::WaylandShareableContent()
    : m_watcher(std::make_unique<QObject>())
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // A display that changes size or place is read again.
    const auto watch = [this](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, m_watcher.get(), [this] { refresh(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    refresh();
    QObject::connect(app, &QGuiApplication::screenAdded, m_watcher.get(), [this, watch](QScreen* screen) {
        watch(screen);
        refresh();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, m_watcher.get(), [this] { refresh(); });
}

WaylandShareableContent::~WaylandShareableContent() = default;

void WaylandShareableContent::refresh()
{
    QList<ShareableDisplay> displays;
    quint32 id = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        ShareableDisplay display;
        display.displayID = ++id;
        display.frame = screen->geometry();
        display.pixelSize = (QSizeF(screen->geometry().size()) * screen->devicePixelRatio()).toSize();
        displays.append(display);
    }
    std::lock_guard lock(m_lock);
    m_displays = std::move(displays);
}

ShareableContentSnapshot WaylandShareableContent::current()
{
    std::lock_guard lock(m_lock);
    if (m_displays.isEmpty())
        throw ScreenCaptureFailure(QStringLiteral("no display known"));
    return {{}, m_displays};
}
