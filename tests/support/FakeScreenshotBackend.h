#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class QDBusConnection;

// The desktop's Screenshot backend (org.freedesktop.impl.portal.Screenshot) on a test's
// private bus, for a real xdg-desktop-portal that a WaylandTestSession points at it: it
// answers every Screenshot with a PNG file of its own (as the desktop's backend writes
// one) or with a cancelled response (a desktop without a GPU). It answers on a thread of
// its own, so a test thread busy with a child program never delays it.
class FakeScreenshotBackend {
public:
    enum class Answer { picture, cancel };
    static constexpr const char* busName = "org.freedesktop.impl.portal.desktop.orvanetest";
    static constexpr const char* interface = "org.freedesktop.impl.portal.Screenshot";

    // The picture goes to files in `folder`, a new one for each answer.
    FakeScreenshotBackend(Answer answer, QByteArray png, QString folder);
    ~FakeScreenshotBackend();
    FakeScreenshotBackend(const FakeScreenshotBackend&) = delete;
    FakeScreenshotBackend& operator=(const FakeScreenshotBackend&) = delete;

    // Takes busName on `busAddress`; false with a reason when the bus refuses it.
    bool start(const QString& busAddress, QString* error);

    int screenshots() const { return m_calls->load(); }

private:
    class Object;
    Answer m_answer;
    QByteArray m_png;
    QString m_folder;
    QString m_connectionName;
    std::shared_ptr<std::atomic<int>> m_calls = std::make_shared<std::atomic<int>>(0);
    QThread m_thread;
    Object* m_object = nullptr;
};
