#pragma once

#include "settings/HotKeyCaptureField.h"
#include "configuration/FeedbackButton.h"
#include "hotkeys/HotKeyAction.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AssistantStore;
class HotKeyManager;
class QVBoxLayout;

// One shortcut drawn as key caps; a click edits it.
class HotKeyChip final : public QAbstractButton {
    Q_OBJECT
public:
    HotKeyChip(const QStringList& parts, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QStringList parts() const { return m_parts; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QStringList m_parts;
    bool m_hovered = false;
};

// The shortcuts of the four actions: chips to edit, remove and add them, the capture cell
// while a new one is pressed, repair and reset. The hot keys are suspended exactly while a
// capture is open; the manager decides what is accepted. Where the desktop assigns the
// keys (Wayland), the keys it shows, read-only, and a button to its shortcut settings:
// a key recorded here would be registered nowhere.
class HotKeySettingsCard final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        HotKeyManager* hotKeys = nullptr;
        AssistantStore* store = nullptr;
        HotKeyCaptureField::Sources capture;
        // How long the application may stay inactive before an open capture ends (a
        // keyboard grab's brief focus change does not count).
        int deactivationGraceMs = 300;
        // Opens the desktop's shortcut settings, where a desktop that assigns the keys
        // (Wayland) lets the user change them; its callback gets false when nothing opened.
        std::function<void(std::function<void(bool opened)>)> openDesktopShortcuts;
    };

    // The rows' titles in their order.
    static const QList<std::pair<HotKeyAction, QString>>& rowTitles();

    explicit HotKeySettingsCard(Services services, QWidget* parent = nullptr);
    ~HotKeySettingsCard() override;

    void beginEditing(HotKeyAction action, std::optional<qsizetype> index);
    void cancelEditing();
    void saveBinding(const HotKeyBinding& binding, HotKeyAction action);
    void removeBinding(HotKeyAction action, qsizetype index);
    void repair();
    void resetToDefaults();
    // Draws the card again in the current interface language.
    void retranslate() { render(); }
    // The application became active or inactive (our windows lost the keyboard).
    void applicationActivityChanged(bool active);

    std::optional<HotKeyAction> editingAction() const { return m_editingAction; }
    std::optional<qsizetype> editingIndex() const { return m_editingIndex; }
    std::optional<QString> editorError() const { return m_error; }
    bool repairing() const { return m_repairing; }

    // Test face: what is shown now.
    HotKeyCaptureField* captureField() const { return m_field; }
    QList<HotKeyChip*> chips(HotKeyAction action) const;
    QAbstractButton* addButton(HotKeyAction action) const;
    QList<QAbstractButton*> removeButtons(HotKeyAction action) const;
    FeedbackButton* cancelButton() const { return m_cancel; }
    FeedbackButton* repairButton() const { return m_repairButton; }
    FeedbackButton* resetButton() const { return m_resetButton; }
    QWidget* spinner() const { return m_spinner; }
    // The error line under the edited row, or under the card while nothing is edited.
    QLabel* rowError() const { return m_rowError; }
    QLabel* cardError() const { return m_cardError; }
    QLabel* statusLine() const { return m_status; }
    // Where the desktop assigns the keys: the keys shown for an action ("" when it holds
    // none; none for a row not shown), and the button to the desktop's settings.
    std::optional<QString> desktopKeys(HotKeyAction action) const;
    FeedbackButton* desktopSettingsButton() const { return m_desktopSettings; }

private:
    void render();
    QWidget* makeRow(HotKeyAction action, const QString& title, QWidget* parent);
    QWidget* makeDesktopRow(HotKeyAction action, const QString& title);
    void renderDesktopKeys(QVBoxLayout* column, QWidget* content);
    QWidget* makeCaptureCell(HotKeyAction action);
    void setEditing(std::optional<HotKeyAction> action, std::optional<qsizetype> index);
    void captured(const QKeyEvent& event, std::uint64_t heldFlags, HotKeyAction action);
    void capturedLowLevel(std::uint32_t type, std::uint32_t keyCode, std::uint64_t flags, HotKeyAction action);

    Services m_services;
    // Reads the modifiers held when a capture begins; the cells then follow the key events.
    std::function<std::uint64_t()> m_readHeldFlags;
    std::optional<HotKeyAction> m_editingAction;
    QPointer<HotKeyManager> m_hotKeysAlive;
    std::optional<qsizetype> m_editingIndex;
    std::optional<QString> m_error;
    std::optional<QString> m_repairMessage;
    bool m_repairing = false;
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_content;
    QPointer<HotKeyCaptureField> m_field;
    HotKeyCaptureField::LowLevelWatch m_watchHandover;
    QPointer<FeedbackButton> m_cancel;
    QPointer<FeedbackButton> m_repairButton;
    QPointer<FeedbackButton> m_resetButton;
    QPointer<FeedbackButton> m_desktopSettings;
    QPointer<QLabel> m_desktopSettingsError;
    QPointer<QWidget> m_spinner;
    QPointer<QLabel> m_rowError;
    QPointer<QLabel> m_cardError;
    QPointer<QLabel> m_status;
    quint64 m_deactivation = 0;
};
