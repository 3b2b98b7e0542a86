#pragma once

#include "configuration/FeedbackButton.h"

class AppLogger;
class MainTimers;
class Pasteboard;

// Copies a text, trimmed, to the clipboard and says "已复制" for 1.2 s when the clipboard
// took it.
class CopyFeedbackButton : public FeedbackButton {
    Q_OBJECT
public:
    static constexpr int confirmationMs = 1200;

    CopyFeedbackButton(Pasteboard& pasteboard, AppLogger& logger, const QString& text, QWidget* parent = nullptr);

    void copy();
    bool copied() const { return m_copied; }

private:
    void setCopied(bool copied);
    void retranslate();

    Pasteboard& m_pasteboard;
    AppLogger& m_logger;
    QString m_text;
    bool m_copied = false;
};
