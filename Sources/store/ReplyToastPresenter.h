#pragma once

#include <QString>
#include <QUuid>

// Shows a short reply toast over the screen (the chat overlay fills this in).
class ReplyToastPresenter {
public:
    virtual ~ReplyToastPresenter() = default;
    virtual void showReplyToast(const QString& text, const QString& prompt, const QUuid& id) = 0;
};
