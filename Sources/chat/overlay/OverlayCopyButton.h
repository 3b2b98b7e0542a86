#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class MainTimers;
class Pasteboard;
class PanelActionControl;

// The copy control of the overlay card and the chat messages: copies its text trimmed,
// reads the pasteboard back, and shows "已复制" (green) or "复制失败" (red) for 1.1 s.
class OverlayCopyButton final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString text;
        // Source text of the normal help and accessibility label; part of the log label.
        QString help;
        // Runs instead of the button's own pasteboard write; true once it wrote.
        std::function<QCoro::Task<bool>()> action;
        QString title;
        int size = 28;
        int iconSize = 16;
    };

    OverlayCopyButton(Options options, Pasteboard* pasteboard, MainTimers* timers = nullptr, QWidget* parent = nullptr);

    void setText(const QString& text) { m_options.text = text; }
    void setHelp(const QString& help);
    // Copies; the verified result, or nothing when the trimmed text is empty.
    QCoro::Task<std::optional<bool>> copy();

    bool copied() const { return m_copied; }
    bool copyFailed() const { return m_copyFailed; }
    QString statusHelp() const;
    PanelActionControl* control() const { return m_control; }

private:
    void paintFace(QPainter& painter, const QRectF& box) const;
    void setFeedback(bool copied, bool failed);

    Options m_options;
    Pasteboard* m_pasteboard;
    MainTimers* m_timers;
    PanelActionControl* m_control;
    bool m_copied = false;
    bool m_copyFailed = false;
    bool m_hovered = false;
};

