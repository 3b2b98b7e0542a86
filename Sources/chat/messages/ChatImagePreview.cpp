/*
 * Shows one local image file in a frameless window over the screen under the pointer. show checks
 * the file's header, builds the window when there is none, and asks ChatImageCache for the
 * picture; if that is still pending, the cache's decoded signal leads back to showDecodedImage.
 * The close button, the backdrop and the Escape routes all end in hide. show suspends the panel's
 * input handling and turns the escape monitor on, and hide reverses this, so a new way to close
 * the window has to go through hide.
 */
#include "chat/messages/ChatImagePreview.h"

#include "chat/messages/ChatImageCache.h"
#include "chat/panel/ChatPanelController.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/input/EscapeMonitor.h"
#include "configuration/PlainText.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The file's name as plain text (names can hold markup), cut with an ellipsis to the width
// the header leaves it.
class ElidedNameLabel final : public QLabel {
public:
    ElidedNameLabel()
    {
        setTextFormat(Qt::PlainText);
        // Ignored lets the layout make the label narrower than its text; otherwise a long name
        // would set a minimum width for the header and the window.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 230); background: transparent;"));
    }
    void setName(const QString& name)
    {
        m_name = name;
        setAccessibleName(name);
        setToolTip(PlainText::toolTip(name));
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Cuts from the full m_name and not from the text on show, so a label that grows gets back the
    // characters it had lost. Cutting in the middle keeps the start of the name and its extension.
    void elide() { setText(fontMetrics().elidedText(m_name, Qt::ElideMiddle, std::max(0, contentsRect().width()))); }

    QString m_name;
};

} // namespace

ChatImagePreview::ChatImagePreview(ChatPanelController& panel, std::shared_ptr<EscapeMonitor> escapeMonitor, QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_escapeMonitor(std::move(escapeMonitor))
{
    if (m_escapeMonitor) {
        // The monitor is held through a shared pointer and may outlive this object, so the handler
        // keeps a guarded pointer and does nothing once the preview is gone.
        QPointer<ChatImagePreview> self(this);
        m_escapeMonitor->setHandler([self] {
            if (self)
                self->hide(QStringLiteral("escape"));
        });
    }
}

ChatImagePreview::~ChatImagePreview()
{
    if (m_escapeMonitor) {
        m_escapeMonitor->setActive(false);
        m_escapeMonitor->setHandler({});
    }
    // The window has no parent widget, so its deletion falls to this destructor. If show never
    // built one, the pointer is null and delete does nothing.
    delete m_window.data();
}

bool ChatImagePreview::isVisible() const
{
    return m_window && m_window->isVisible();
}

bool ChatImagePreview::show(const QUrl& url)
{
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    // Only the header here; the pixels are decoded and scaled on a worker thread.
    QImageReader reader(url.toLocalFile());
    reader.setAutoTransform(true);
    const QSize imageSize = reader.canRead() ? reader.size() : QSize();
    // Leaving here, before the window or the panel is touched, keeps a preview that is already
    // open as it was. The size serves as this test and in the log line; the drawn size comes from
    // the decoded image.
    if (!imageSize.isValid()) {
        AppLogger::shared().log([&] { return QStringLiteral("aiChat imagePreview failed file=") + name; });
        return false;
    }
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        m_window->setObjectName(QStringLiteral("chatImagePreview"));
        m_window->setStyleSheet(QStringLiteral("#chatImagePreview { background: rgba(0, 0, 0, 224); }"));
        m_window->setAttribute(Qt::WA_TranslucentBackground, false);
        auto* layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(48, 22, 24, 56);
        auto* close = new QPushButton;
        close->setObjectName(QStringLiteral("chatImagePreviewClose"));
        const auto translateClose = [close] {
            const QString text = L10n::text(QStringLiteral(L10N_MARK("关闭")));
            close->setText(text);
            close->setToolTip(PlainText::toolTip(text));
            close->setAccessibleName(text);
        };
        translateClose();
        connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, close,
                translateClose);
        auto* header = new QHBoxLayout;
        header->setSpacing(16);
        auto* title = new ElidedNameLabel;
        title->setObjectName(QStringLiteral("chatImagePreviewName"));
        header->addWidget(title, 1);
        header->addWidget(close, 0, Qt::AlignRight);
        layout->addLayout(header);
        auto* picture = new QLabel;
        picture->setTextFormat(Qt::PlainText);
        picture->setObjectName(QStringLiteral("chatImagePreviewImage"));
        picture->setAlignment(Qt::AlignCenter);
        layout->addWidget(picture, 1);
        connect(close, &QPushButton::clicked, this, [this] { hide(QStringLiteral("ui")); });
        // The cache is shared and announces other files too, so the path is compared with the one
        // on show. The connection is made along with the window; made at each show, it would pile
        // up and repeat the work.
        connect(&ChatImageCache::shared(), &ChatImageCache::decoded, this, [this](const QString& path) {
            if (path == m_path)
                showDecodedImage();
        });
        m_window->installEventFilter(this);
    }
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect frame = screen ? screen->geometry() : QRect(0, 0, 1440, 900);
    m_window->setGeometry(frame);
    m_path = url.toLocalFile();
    // The picture's box is the frame less 96 across and 112 down, so 1440x900 leaves 1344x788. The
    // layout margins alone take 72 across and 78 down, and the header needs height as well.
    m_box = frame.size() - QSize(96, 112);
    // Without this the previous picture would stand under the new name until the decode arrives,
    // and shownPictureRect would still describe it.
    m_window->findChild<QLabel*>(QStringLiteral("chatImagePreviewImage"))->clear();
    showDecodedImage();
    m_window->setWindowTitle(name);
    // ElidedNameLabel declares no Q_OBJECT, so the lookup goes by QLabel and object name. The cast
    // holds as long as that name is given to an ElidedNameLabel alone.
    static_cast<ElidedNameLabel*>(m_window->findChild<QLabel*>(QStringLiteral("chatImagePreviewName")))->setName(name);
    m_panel.suspendInputHandlingForImagePreview();
    if (m_escapeMonitor)
        m_escapeMonitor->setActive(true);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    AppLogger::shared().log([&] {
        return QStringLiteral("aiChat imagePreview show file=%1 size=%2x%3").arg(name).arg(imageSize.width()).arg(imageSize.height());
    });
    return true;
}

void ChatImagePreview::showDecodedImage()
{
    if (!m_window)
        return;
    // The cache is asked in device pixels: a box of 1344x788 at ratio 2 becomes 2688x1576. Setting
    // the same ratio on the pixmap has it drawn at the size of the box again, but with full
    // sharpness.
    const qreal ratio = m_window->devicePixelRatioF();
    const ChatImageCache::Lookup found =
        ChatImageCache::shared().image(m_path, (QSizeF(m_box) * ratio).toSize(), Qt::KeepAspectRatio);
    // Pending and unreadable both come with a null image and leave the label empty. The pending
    // case is taken up again by the decoded signal.
    if (found.image.isNull())
        return;
    QPixmap pixmap = QPixmap::fromImage(found.image);
    pixmap.setDevicePixelRatio(ratio);
    m_window->findChild<QLabel*>(QStringLiteral("chatImagePreviewImage"))->setPixmap(pixmap);
}

QRect ChatImagePreview::shownPictureRect() const
{
    const auto* picture = m_window ? m_window->findChild<QLabel*>(QStringLiteral("chatImagePreviewImage")) : nullptr;
    if (!picture || picture->pixmap().isNull())
        return {};
    // Device pixels over the ratio give the drawn size: 2688x1512 at ratio 2 is 1344x756. It is
    // centred as the label's alignment does it, then moved from label to window coordinates.
    const QSize size = (QSizeF(picture->pixmap().size()) / picture->pixmap().devicePixelRatio()).toSize();
    QRect shown(QPoint(0, 0), size);
    shown.moveCenter(picture->rect().center());
    return shown.translated(picture->mapTo(m_window, QPoint(0, 0)));
}

void ChatImagePreview::hide(const QString& reason)
{
    // When one Escape arrives by two routes, the second finds the window hidden and stops here, so
    // the panel is not given its focus twice.
    if (!isVisible())
        return;
    if (m_escapeMonitor)
        m_escapeMonitor->setActive(false);
    m_window->hide();
    AppLogger::shared().log([&] { return QStringLiteral("aiChat imagePreview hide reason=") + reason; });
    // A panel that is hidden or minimized gets neither monitors nor focus, so closing the preview
    // does not pull the keyboard towards it.
    if (m_panel.isVisible() && !m_panel.model().isMinimized()) {
        m_panel.installKeyMonitorsIfNeeded();
        m_panel.focusPanelInput(QStringLiteral("imagePreviewClose"));
    }
}

bool ChatImagePreview::dismissForEscapeIfVisible()
{
    if (!isVisible())
        return false;
    hide(QStringLiteral("escape"));
    return true;
}

bool ChatImagePreview::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            hide(QStringLiteral("escape"));
            return true;
        }
        // The backdrop closes it; a press on the picture itself does nothing (the button
        // does not reach here).
        if (event->type() == QEvent::MouseButtonPress) {
            // Presses on the labels get here too, because a plain QLabel ignores them and Qt
            // passes them on to the window. Before the decode the picture's rectangle is empty and
            // contains no point, so such a press closes the preview.
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (!shownPictureRect().contains(at))
                hide(QStringLiteral("ui"));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
