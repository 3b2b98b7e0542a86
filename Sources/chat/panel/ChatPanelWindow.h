#pragma once

#include <QPointer>
#include <QWidget>

class ChatComposerTextEdit;
class QStackedLayout;

// The chat panel's one floating window: frameless, above other windows, on every desktop,
// shown without taking the keyboard. It refuses focus until `acceptFocus(true)`; losing the
// focus, minimizing or hiding makes it refuse again. Dragging its background moves it
// through the window manager. It shows either the expanded content or the launcher tab.
class ChatPanelWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ChatPanelWindow(QWidget* parent = nullptr);

    // The expanded panel's content and the launcher tab's (the chat views install theirs;
    // both start empty). The window takes them over.
    void setExpandedContent(QWidget* content);
    QWidget* expandedContent() const { return m_expanded; }
    void setLauncherContent(QWidget* content);
    void showLauncher(bool launcher);
    ChatComposerTextEdit* composer() const;

    // On the live window: focusable or not (WM_HINTS input on X11).
    void acceptFocus(bool accept);
    // Clicks pass through and it stays at the normal level, or back to floating.
    void passThrough(bool through);
    bool isPassingThrough() const { return m_passingThrough; }
    // Moves it without reporting a user move.
    void placeAt(const QRect& geometry);

signals:
    // The user (or the window manager) moved it: its new geometry, top-left coordinates.
    void moved(QRect geometry);
    // It became the active window (took the keyboard), or stopped being it.
    void activated();
    void deactivated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyFlags(Qt::WindowFlags flags);

    QStackedLayout* m_stack;
    QWidget* m_expanded = nullptr;
    QWidget* m_launcher = nullptr;
    bool m_placing = false;
    bool m_passingThrough = false;
};
