/*
 * Serves screen content, grabs and the pointer position from scripted state under one mutex.
 * Window and display grabs share one path: count the grab, throw a set failure, else ask the grab
 * source, else scale the stored picture. Image work and the source run after the lock is released.
 */
#include "platform/simulated/screen/SimulatedScreen.h"

#include "platform/screen/ScreenCaptureFailure.h"

SimulatedScreen::SimulatedScreen()
{
    m_content.displays.append({.displayID = 1, .frame = QRectF(0, 0, 1920, 1080), .pixelSize = QSize(1920, 1080)});
    m_pointer = QPointF(960, 540);
}

ShareableContentSnapshot SimulatedScreen::current()
{
    QMutexLocker lock(&m_mutex);
    // Affects this query only; grabs have a failure of their own.
    if (m_contentFailure)
        throw ScreenCaptureFailure(*m_contentFailure);
    return m_content;
}

QImage SimulatedScreen::grabWindow(const ShareableWindow& window, QSize outputSize, bool includeCursor)
{
    // Windows and displays share one picture table, so a window and a display with the same number
    // show the same picture. The number is not checked against the content.
    return grab(window.windowID, outputSize, includeCursor);
}

QImage SimulatedScreen::grabDisplay(const ShareableDisplay& display, QSize outputSize, bool includeCursor)
{
    return grab(display.displayID, outputSize, includeCursor);
}

QImage SimulatedScreen::grab(quint32 id, QSize outputSize, bool includeCursor)
{
    std::function<QImage(int, QSize)> source;
    int number = 0;
    QImage picture;
    {
        QMutexLocker lock(&m_mutex);
        // Counted before the failure check, so failed grabs raise the number and also update the
        // cursor flag.
        number = ++m_grabs;
        m_lastIncludedCursor = includeCursor;
        if (m_grabFailure)
            throw ScreenCaptureFailure(*m_grabFailure);
        // Copied so that it can run unlocked; a source that calls grabs() or setPicture() would
        // otherwise deadlock.
        source = m_source;
        const auto found = m_pictures.find(id);
        if (found != m_pictures.end())
            picture = found->second;
    }
    // The source is told the asked size but its image is not scaled to it; only the pixel format
    // is made uniform.
    if (source)
        return source(number, outputSize).convertToFormat(QImage::Format_RGB32);
    // No picture, or a null one, gives black at the asked size.
    if (picture.isNull()) {
        picture = QImage(outputSize, QImage::Format_RGB32);
        picture.fill(Qt::black);
        return picture;
    }
    // The aspect ratio is not kept: a 100x100 picture asked for at 200x50 comes out twice as wide
    // and half as high.
    return picture.scaled(outputSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

std::optional<QPointF> SimulatedScreen::location() const
{
    QMutexLocker lock(&m_mutex);
    return m_pointer;
}

void SimulatedScreen::setContent(const ShareableContentSnapshot& content)
{
    QMutexLocker lock(&m_mutex);
    m_content = content;
}

void SimulatedScreen::setContentFailure(std::optional<QString> description)
{
    QMutexLocker lock(&m_mutex);
    m_contentFailure = std::move(description);
}

void SimulatedScreen::setPicture(quint32 windowOrDisplayID, const QImage& picture)
{
    QMutexLocker lock(&m_mutex);
    m_pictures[windowOrDisplayID] = picture;
}

void SimulatedScreen::setGrabSource(std::function<QImage(int, QSize)> source)
{
    QMutexLocker lock(&m_mutex);
    m_source = std::move(source);
}

void SimulatedScreen::setGrabFailure(std::optional<QString> description)
{
    QMutexLocker lock(&m_mutex);
    m_grabFailure = std::move(description);
}

void SimulatedScreen::setPointer(std::optional<QPointF> location)
{
    QMutexLocker lock(&m_mutex);
    m_pointer = location;
}

int SimulatedScreen::grabs() const
{
    QMutexLocker lock(&m_mutex);
    return m_grabs;
}

bool SimulatedScreen::lastGrabIncludedCursor() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastIncludedCursor;
}
