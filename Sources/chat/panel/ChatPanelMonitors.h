#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>

#include <memory>

class ChatPanelController;

// What the chat panel listens to while it shows: our windows' keys and presses (one filter
// on the application), Escape and the screenshot chords typed into other applications,
// presses anywhere on the desktop; and the pass-through that lets another program's
// screenshot tool reach under the panel. Main thread.
class ChatPanelMonitors final : public QObject {
    Q_OBJECT
public:
    explicit ChatPanelMonitors(ChatPanelController& owner);
    ~ChatPanelMonitors() override;

    // A screen as Qt lays it out (device-independent) and its scale.
    struct ScreenScale {
        QRect geometry;
        qreal ratio = 1;
    };
    // The desktop's click position (device pixels) in Qt's coordinates: on a scaled screen
    // the pixels from its origin shrink by its ratio.
    static QPointF fromDevicePixels(QPointF point, const QList<ScreenScale>& screens);

    bool installed() const { return m_monitorsInstalled; }
    bool isPassingThrough() const { return m_isPassingThrough; }
    void install();
    void remove();
    // Stops listening for good (the owner goes away).
    void detach();
    void beginPassThrough(const QString& trigger);
    void endPassThrough(const QString& reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setActive(bool active);
    void globalEscape();
    void log(const QString& line) const;

    ChatPanelController& m_owner;
    bool m_monitorsInstalled = false;
    bool m_clickMonitorStarted = false;
    bool m_isPassingThrough = false;
    // Escape presses our windows' filter saw: the global monitor's twin of one is dropped.
    quint64 m_localEscapes = 0;
    QElapsedTimer m_lastLocalEscape;
    std::unique_ptr<QObject> m_passThroughRestore;
};
