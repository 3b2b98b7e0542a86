#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

class ReplyToastPresenter;

// The store's and the updater's toasts, shown by the field in use on the voice input's
// overlays; nothing shows before the overlays are made or after they are gone.
class ToastRouter final : public QObject {
    Q_OBJECT
public:
    void setOverlays(ReplyToastPresenter* overlays) { m_overlays = overlays; }
    void show(const QString& text, const QString& prompt, const QUuid& id);
    // For the store: its notices reach the overlays on the next turn of the event loop,
    // after the launch has built them.
    std::shared_ptr<ReplyToastPresenter> queued();

private:
    ReplyToastPresenter* m_overlays = nullptr;
};
