#pragma once

#include "chat/messages/ChatViewServices.h"

#include <QWidget>

#include <optional>

class OverlayCopyButton;
class QLabel;

// One copyable block of an answer: a title chosen by its tag, its own copy button, and the
// content in a monospaced face, framed.
class ChatCopyableBlockView final : public QWidget {
    Q_OBJECT
public:
    ChatCopyableBlockView(const ChatViewServices& services, std::optional<QString> language, QString content,
                          QWidget* parent = nullptr);

    // "可复制内容" (untagged, text, plain), "命令" (shells), "JSON", else the tag upper-cased;
    // the untranslated title.
    static QString blockTitle(const std::optional<QString>& language);

    void setBlock(std::optional<QString> language, QString content);
    QString content() const { return m_content; }
    QString title() const;
    OverlayCopyButton* copyButton() const { return m_copy; }
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int headerHeight = 30;

    std::optional<QString> m_language;
    QString m_content;
    QLabel* m_title;
    QLabel* m_text;
    OverlayCopyButton* m_copy;
};
