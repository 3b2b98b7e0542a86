#pragma once

#include "configuration/L10n.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// What the overlay view draws: a result card, the reply toast or the toast that follows
// the input. The controller writes every field but `isPinned`, which the pin control
// toggles; each change emits `changed`.
class ScreenOverlayModel final : public QObject {
    Q_OBJECT
public:
    enum class Style { loading, result, error };

    using QObject::QObject;

    QString title() const { return m_title; }
    QString message() const { return m_message; }
    QString prompt() const { return m_prompt; }
    Style style() const { return m_style; }
    bool isCompactReplyToast() const { return m_isCompactReplyToast; }
    std::optional<QUuid> translationEchoID() const { return m_translationEchoID; }
    bool isPinned() const { return m_isPinned; }

    void setTitle(const QString& value) { assign(m_title, value); }
    void setMessage(const QString& value) { assign(m_message, value); }
    void setPrompt(const QString& value) { assign(m_prompt, value); }
    void setStyle(Style value) { assign(m_style, value); }
    void setCompactReplyToast(bool value) { assign(m_isCompactReplyToast, value); }
    void setTranslationEchoID(std::optional<QUuid> value) { assign(m_translationEchoID, value); }
    void setPinned(bool value) { assign(m_isPinned, value); }

signals:
    void changed();

private:
    template <typename T>
    void assign(T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        emit changed();
    }

    QString m_title = QStringLiteral(L10N_MARK("Vocari 正在看屏幕"));
    QString m_message;
    QString m_prompt = QStringLiteral(L10N_MARK("你看下这个页面显示的是什么？"));
    Style m_style = Style::loading;
    bool m_isCompactReplyToast = false;
    std::optional<QUuid> m_translationEchoID;
    bool m_isPinned = false;
};
