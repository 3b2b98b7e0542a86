/*
 * Passes reply toasts to the presenter that is set, either directly through show or, for holders
 * of the object from queued, on a later turn of the event loop.
 */
#include "app/ToastRouter.h"

#include "store/ReplyToastPresenter.h"

#include <QPointer>
#include <QTimer>

namespace {

class QueuedReplyToasts final : public ReplyToastPresenter {
public:
    explicit QueuedReplyToasts(ToastRouter* router) : m_router(router) {}

    void showReplyToast(const QString& text, const QString& prompt, const QUuid& id) override
    {
        // The shared presenter can outlive the router; its toasts are then dropped.
        if (m_router)
            QTimer::singleShot(0, m_router, [router = m_router, text, prompt, id] {
                if (router)
                    router->show(text, prompt, id);
            });
    }

private:
    QPointer<ToastRouter> m_router;
};

} // namespace

void ToastRouter::show(const QString& text, const QString& prompt, const QUuid& id)
{
    if (m_overlays)
        m_overlays->showReplyToast(text, prompt, id);
}

std::shared_ptr<ReplyToastPresenter> ToastRouter::queued()
{
    return std::make_shared<QueuedReplyToasts>(this);
}
