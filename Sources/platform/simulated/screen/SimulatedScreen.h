#pragma once

#include "platform/input/PointerLocation.h"
#include "platform/screen/ScreenGrabber.h"
#include "platform/screen/ShareableContent.h"

#include <QMutex>

#include <functional>
#include <map>

// A scripted screen: its windows and displays, the picture each shows and the pointer.
// Grabs scale the scripted picture to the asked size, as the real grabber does.
class SimulatedScreen final : public ShareableContent, public ScreenGrabber, public PointerLocation {
public:
    // One 1920x1080 display, black, with the pointer in its middle.
    SimulatedScreen();

    ShareableContentSnapshot current() override;
    QImage grabWindow(const ShareableWindow& window, QSize outputSize, bool includeCursor) override;
    QImage grabDisplay(const ShareableDisplay& display, QSize outputSize, bool includeCursor) override;
    std::optional<QPointF> location() const override;

    // Test face.
    void setContent(const ShareableContentSnapshot& content);
    // The query fails with this description (none: it answers).
    void setContentFailure(std::optional<QString> description);
    void setPicture(quint32 windowOrDisplayID, const QImage& picture);
    // Called for every grab (numbered from 1) instead of the scripted pictures; a
    // failure it throws is the grab's failure.
    void setGrabSource(std::function<QImage(int grabNumber, QSize outputSize)> source);
    // Every grab fails with this description (none: grabs answer).
    void setGrabFailure(std::optional<QString> description);
    void setPointer(std::optional<QPointF> location);
    int grabs() const;
    // Whether the last grab asked for the cursor to be drawn in.
    bool lastGrabIncludedCursor() const;

private:
    QImage grab(quint32 id, QSize outputSize, bool includeCursor);

    mutable QMutex m_mutex;
    ShareableContentSnapshot m_content;
    std::optional<QString> m_contentFailure;
    std::map<quint32, QImage> m_pictures;
    std::function<QImage(int, QSize)> m_source;
    std::optional<QString> m_grabFailure;
    std::optional<QPointF> m_pointer;
    int m_grabs = 0;
    bool m_lastIncludedCursor = false;
};
