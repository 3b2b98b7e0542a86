/*
 * Keeps the editing state in a few members and draws the whole card from them: the public
 * operations change that state and then call render(), which throws the old widgets away and
 * builds new ones. A click on a chip or the add button leads through beginEditing() and
 * setEditing(), which suspends the hot keys, to a capture cell. The cell's two reports go through
 * captured() or capturedLowLevel() to saveBinding(), which asks the manager and closes the capture
 * through cancelEditing(). Since widgets are replaced at each drawing, anything that must outlive
 * one (held modifiers, a running low-level watch, the error text) is kept in the card and handed
 * to the new widgets.
 */
#include "settings/HotKeySettingsCard.h"

#include "settings/HotKeyBindingLayout.h"
#include "widgets/SettingsBlocks.h"
#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "hotkeys/HotKeyCapture.h"
#include "hotkeys/HotKeyManager.h"
#include "store/AssistantStore.h"
#include "configuration/PlainText.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Kept untranslated here and in m_error; render() turns it into display text through
// L10n::message, so an error still standing is looked up again when the card is redrawn in another
// language. The {0} is filled in captured().
const QString unsupportedText = QStringLiteral(L10N_MARK("这个组合暂时不支持。请使用 {0} 或带修饰键的组合。"));
const QString refusedText = QStringLiteral(L10N_MARK("这个快捷键已在当前功能或其他功能中使用，或组合不支持。请换一个。"));

// One key as a bordered label. The minimum of 24 by 28 keeps a single letter from becoming a
// sliver, while longer names widen the cap. Plain text format keeps a key such as "<" from being
// read as markup.
QLabel* keyCap(const QString& text, QWidget* parent)
{
    auto* cap = new QLabel(text, parent);
    cap->setTextFormat(Qt::PlainText);
    QFont font = cap->font();
    font.setPointSize(12);
    font.setWeight(QFont::Medium);
    cap->setFont(font);
    cap->setAlignment(Qt::AlignCenter);
    cap->setMinimumSize(24, 28);
    cap->setContentsMargins(7, 0, 7, 0);
    cap->setStyleSheet(QStringLiteral("QLabel { background: palette(base); border: 1px solid rgba(128,128,128,46);"
                                      " border-radius: 5px; }"));
    return cap;
}

// "Ctrl+Alt+D" as its keys; a "+" key stays one ("Ctrl++").
QStringList triggerKeys(const QString& trigger)
{
    QStringList keys;
    QString key;
    for (const QChar c : trigger) {
        // A "+" separates only when a key has been collected before it. In "Ctrl++" the first "+"
        // closes "Ctrl" and leaves the key empty, so the second is stored as a key itself, giving
        // "Ctrl" and "+".
        if (c == QLatin1Char('+') && !key.isEmpty()) {
            keys.append(key.trimmed());
            key.clear();
        } else {
            key.append(c);
        }
    }
    // The last key has no separator after it and is added here. An empty trigger gives an empty
    // list.
    if (!key.trimmed().isEmpty())
        keys.append(key.trimmed());
    return keys;
}

// The fixed 24 by 28 matches the smallest key cap, so the add and remove buttons sit level with
// the chips.
FeedbackButton* symbolButton(const QString& glyph, int pointSize, QWidget* parent)
{
    auto* button = new FeedbackButton(glyph, FeedbackButton::Appearance::plain, parent);
    QFont font = button->font();
    font.setPointSize(pointSize);
    font.setWeight(QFont::Medium);
    button->setFont(font);
    button->setFixedSize(24, 28);
    return button;
}

// An action's row: its title and what its keys do on the left, in the row's layout; the
// keys go to the right.
std::pair<QHBoxLayout*, QVBoxLayout*> titledRow(QWidget* row, HotKeyAction action, const QString& title)
{
    // desktopKeys(), chips(), addButton() and removeButtons() find the row by this name, so a
    // change of the pattern has to be made there too.
    row->setObjectName(QStringLiteral("hotKeyRow%1").arg(hotKeyActionID(action)));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(28);
    auto* text = new QVBoxLayout;
    text->setSpacing(5);
    auto* titleLabel = new QLabel(L10n::text(title), row);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(SettingsStyle::labelFont());
    // A long title wraps beside the keys instead of widening the page.
    titleLabel->setWordWrap(true);
    text->addWidget(titleLabel);
    text->addWidget(SettingsStyle::detailLabel(L10n::format(QStringLiteral("按下开始和停止{0}。"), L10n::text(title)), false, row));
    // The text takes the spare width (stretch 1); the callers add the keys with stretch 0.
    line->addLayout(text, 1);
    return {line, text};
}

} // namespace

// The caps are child labels laid out inside the button. Labels with plain text leave mouse presses
// unhandled, so these reach the chip and a click on a cap counts as a click on the button.
HotKeyChip::HotKeyChip(const QStringList& parts, QWidget* parent)
    : QAbstractButton(parent)
    , m_parts(parts)
{
    setObjectName(QStringLiteral("hotKeyChip"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(5);
    for (const QString& part : parts)
        row->addWidget(keyCap(part, this));
}

QSize HotKeyChip::sizeHint() const
{
    return layout()->sizeHint();
}

// Paints the hover background only; the caps draw themselves on top as children. The tint is the
// theme's text colour at 6 percent, so it darkens a light theme and lightens a dark one.
void HotKeyChip::paintEvent(QPaintEvent*)
{
    if (!m_hovered)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.06);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(path, fill);
}

void HotKeyChip::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    // The fill depends on m_hovered, so a change of it has to ask for a repaint.
    update();
    QAbstractButton::enterEvent(event);
}

void HotKeyChip::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The order here is the order of the rows. The static list holds the untranslated titles, and the
// rows translate them when they are built, so it stays valid after a change of language.
const QList<std::pair<HotKeyAction, QString>>& HotKeySettingsCard::rowTitles()
{
    static const QList<std::pair<HotKeyAction, QString>> titles {
        {HotKeyAction::voiceInput, QStringLiteral(L10N_MARK("语音输入"))},
        {HotKeyAction::translation, QStringLiteral(L10N_MARK("翻译"))},
        {HotKeyAction::assistantVoiceInput, QStringLiteral(L10N_MARK("AI 助手"))},
        {HotKeyAction::partialScreenshot, QStringLiteral(L10N_MARK("部分截屏"))},
    };
    return titles;
}

HotKeySettingsCard::HotKeySettingsCard(Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_layout(new QVBoxLayout(this))
{
    // A guarded copy of the manager's pointer for the destructor: it turns null when the manager
    // is destroyed, which the plain pointer in m_services does not.
    m_hotKeysAlive = m_services.hotKeys;
    setObjectName(QStringLiteral("hotKeySettings"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Each capture cell gets a copy of m_services.capture, and the copies share this one state
    // object. Without it the Fn hold-back and the held modifiers would start anew with every
    // redraw during a capture.
    if (!m_services.capture.state)
        m_services.capture.state = std::make_shared<KeyCaptureState>();
    // The reader is taken out of the sources, so a cell drawn anew does not read the modifiers
    // again but goes on with the shared state. beginEditing() calls the reader instead, once per
    // capture.
    m_readHeldFlags = std::exchange(m_services.capture.heldFlags, nullptr);
    if (m_services.hotKeys) {
        // These changes can come from outside the card, also during a capture; render() then draws
        // the capture cell again, and the editing state is untouched.
        connect(m_services.hotKeys, &HotKeyManager::configuredBindingsChanged, this, &HotKeySettingsCard::render);
        connect(m_services.hotKeys, &HotKeyManager::shortcutTakeoverMessageChanged, this, &HotKeySettingsCard::render);
        connect(m_services.hotKeys, &HotKeyManager::desktopKeysChanged, this, &HotKeySettingsCard::render);
    }
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { applicationActivityChanged(state == Qt::ApplicationActive); });
    render();
}

HotKeySettingsCard::~HotKeySettingsCard()
{
    // Leaving the page abandons a capture and never leaves the hot keys off. Only a capture
    // of this card suspended them, and at exit the manager may already be gone.
    const bool capturing = m_editingAction.has_value();
    // Cleared before resume(), so whatever runs during that call finds no capture open.
    m_editingAction.reset();
    if (capturing && m_hotKeysAlive)
        m_hotKeysAlive->resume();
}

// The one place that opens or closes a capture, apart from the destructor. Switching from one
// action straight to another calls suspend() a second time, and the later close calls resume()
// once, so the calls are not paired one to one. Closing when nothing is open does not touch the
// manager.
void HotKeySettingsCard::setEditing(std::optional<HotKeyAction> action, std::optional<qsizetype> index)
{
    const bool wasCapturing = m_editingAction.has_value();
    // Both members are set before the manager is called, so a redraw set off by that call already
    // shows the new state.
    m_editingIndex = index;
    m_editingAction = action;
    if (m_services.hotKeys) {
        if (action)
            m_services.hotKeys->suspend();
        else if (wasCapturing)
            m_services.hotKeys->resume();
    }
}

// An index edits that binding; none means a new one is being added.
void HotKeySettingsCard::beginEditing(HotKeyAction action, std::optional<qsizetype> index)
{
    m_error.reset();
    // Read only when no capture is open yet. When the user moves from one chip to another, the
    // shared state already follows the key events and is kept. Without a reader the capture starts
    // with no modifiers held.
    if (!m_editingAction)
        m_services.capture.state->heldFlags = m_readHeldFlags ? m_readHeldFlags() : 0;
    setEditing(action, index);
    render();
}

// Also the normal end of a successful save. With no capture open it just clears the error and
// redraws.
void HotKeySettingsCard::cancelEditing()
{
    m_error.reset();
    setEditing(std::nullopt, std::nullopt);
    render();
}

void HotKeySettingsCard::applicationActivityChanged(bool active)
{
    // Counts changes in both directions, so any later change makes a waiting timer stale. With a
    // grace of 300 ms: inactive gives 1 and starts a timer, active again after 100 ms gives 2, and
    // the timer then finds 1 against 2 and leaves the capture open.
    const quint64 generation = ++m_deactivation;
    if (active || !m_editingAction)
        return;
    // With the card as context object, the timer does not fire once the card is destroyed.
    QTimer::singleShot(m_services.deactivationGraceMs, this, [this, generation] {
        if (generation == m_deactivation && m_editingAction)
            cancelEditing();
    });
}

// Report from the application's own key events. Input that yields no binding leaves the capture
// open with an error under the row, so the user can try again at once.
void HotKeySettingsCard::captured(const QKeyEvent& event, std::uint64_t heldFlags, HotKeyAction action)
{
    const auto binding = HotKeyCapture::binding(event, m_services.capture.positions, heldFlags);
    if (binding) {
        saveBinding(*binding, action);
        return;
    }
    // A cell that has been replaced may still report for its old action; its failure must not show
    // up as an error of the row edited now.
    if (m_editingAction != action)
        return;
    m_error = L10n::fill(unsupportedText, m_services.hotKeys ? m_services.hotKeys->functionTapDisplayName() : QString());
    // Replaces the very field whose callback is running, which works because render() defers the
    // deletion of the old content.
    render();
}

// Report from the low-level path. Events that give no binding are dropped silently here; the
// message about unsupported keys comes from captured() alone.
void HotKeySettingsCard::capturedLowLevel(std::uint32_t type, std::uint32_t keyCode, std::uint64_t flags,
                                          HotKeyAction action)
{
    if (const auto binding = HotKeyCapture::binding(int(type), keyCode, flags))
        saveBinding(*binding, action);
}

void HotKeySettingsCard::saveBinding(const HotKeyBinding& binding, HotKeyAction action)
{
    // Both capture paths may report one press; the first saved ends the editing.
    if (!m_editingAction || *m_editingAction != action || !m_services.hotKeys)
        return;
    // With an index the binding at that place is replaced, otherwise one is added to the action.
    const bool accepted = m_editingIndex ? m_services.hotKeys->setBinding(binding, action, *m_editingIndex)
                                         : m_services.hotKeys->addBinding(binding, action);
    // A refusal keeps the capture open and the hot keys suspended, so another combination can be
    // pressed right away.
    if (!accepted) {
        m_error = refusedText;
        render();
        return;
    }
    if (m_services.store)
        m_services.store->refreshIdlePromptIfNeeded();
    // Clears an error left from an earlier try, resumes the hot keys and shows the new binding as
    // a chip.
    cancelEditing();
}

// An open capture is closed first, whichever row it is in: removing a binding shifts the ones
// behind it, and m_editingIndex could then point to a different one.
void HotKeySettingsCard::removeBinding(HotKeyAction action, qsizetype index)
{
    m_error.reset();
    setEditing(std::nullopt, std::nullopt);
    // The store is refreshed only when the manager reports that the binding was removed.
    if (m_services.hotKeys && m_services.hotKeys->removeBinding(action, index) && m_services.store)
        m_services.store->refreshIdlePromptIfNeeded();
    render();
}

void HotKeySettingsCard::repair()
{
    m_error.reset();
    setEditing(std::nullopt, std::nullopt);
    // While set, render() disables the repair button and shows the spinner, so a second repair
    // cannot be started by a click. The old result is cleared with it, so it does not stand beside
    // the running repair.
    m_repairing = true;
    m_repairMessage.reset();
    render();
    // A turn later, so the disabled button and the spinner show before the repair blocks.
    QTimer::singleShot(0, this, [this] {
        if (m_services.hotKeys)
            m_repairMessage = m_services.hotKeys->repairShortcuts();
        if (m_services.store)
            m_services.store->refreshPermissionStates();
        // Has to come before render(), which would otherwise draw the button disabled and the
        // spinner once more.
        m_repairing = false;
        render();
    });
}

// Ends an open capture before the bindings are replaced, as its index refers to the old list.
void HotKeySettingsCard::resetToDefaults()
{
    m_error.reset();
    setEditing(std::nullopt, std::nullopt);
    if (m_services.hotKeys)
        m_services.hotKeys->resetToDefaults();
    if (m_services.store)
        m_services.store->refreshIdlePromptIfNeeded();
    m_error.reset();
    render();
}

// Built without a parent; the caller's layout gives it one when the cell is added to the group.
QWidget* HotKeySettingsCard::makeCaptureCell(HotKeyAction action)
{
    auto* cell = new QFrame;
    cell->setObjectName(QStringLiteral("captureCell"));
    cell->setStyleSheet(QStringLiteral("#captureCell { border: 1px solid palette(highlight); border-radius: 8px;"
                                       " background: rgba(0,122,255,15); }"));
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(8, 0, 8, 0);
    auto* field = new HotKeyCaptureField(L10n::text(QStringLiteral("按下快捷键…")), true, m_services.capture, cell);
    field->setFixedHeight(30);
    // The action is bound into the callback, so a late report still carries the action its cell
    // was opened for, and saveBinding() can compare it with the one edited now.
    field->setOnCapture([this, action](const QKeyEvent& event, std::uint64_t held) { captured(event, held, action); });
    field->setOnCaptureLowLevel([this, action](std::uint32_t type, std::uint32_t keyCode, std::uint64_t flags) {
        capturedLowLevel(type, keyCode, flags, action);
    });
    field->setCaptureActive(true);
    // After activation: a field not shown yet drops a watch it holds.
    field->adoptLowLevelWatch(std::move(m_watchHandover));
    layout->addWidget(field);
    m_field = field;
    return cell;
}

// Needs the manager: render() returns early without one. The row is built anew from the manager's
// current bindings, with the capture cell standing in for the binding being edited.
QWidget* HotKeySettingsCard::makeRow(HotKeyAction action, const QString& title, QWidget* parent)
{
    // In the card from the start: the widths below are measured in the page's fonts.
    auto* row = new QWidget(parent);
    auto [line, text] = titledRow(row, action, title);
    text->addStretch(1);

    auto* controls = new QWidget(row);
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* chipsHolder = new QWidget(controls);
    auto* chips = new HotKeyBindingLayout(12, chipsHolder);
    const bool editing = m_editingAction == action;
    const QList<HotKeyBinding> bindings = m_services.hotKeys->bindings(action);
    for (qsizetype i = 0; i < bindings.size(); ++i) {
        auto* group = new QWidget(chipsHolder);
        auto* groupLayout = new QHBoxLayout(group);
        groupLayout->setContentsMargins(0, 0, 0, 0);
        groupLayout->setSpacing(8);
        const QString name = m_services.hotKeys->displayName(bindings[i]);
        // While a new binding is being added m_editingIndex is empty and equals no i, so the
        // existing chips all stay and the cell follows them below.
        if (editing && m_editingIndex == i) {
            groupLayout->addWidget(makeCaptureCell(action));
            m_cancel = new FeedbackButton(L10n::text(QStringLiteral("取消")), FeedbackButton::Appearance::bordered, group);
            m_cancel->setControlSize(FeedbackButton::ControlSize::small);
            connect(m_cancel, &QAbstractButton::clicked, this, &HotKeySettingsCard::cancelEditing);
            groupLayout->addWidget(m_cancel);
        } else {
            auto* chip = new HotKeyChip(m_services.hotKeys->displayParts(bindings[i]), group);
            chip->setProperty("bindingIndex", qlonglong(i));
            chip->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("点击修改快捷键"))));
            chip->setAccessibleName(L10n::format(QStringLiteral("编辑{0}快捷键 {1}"), L10n::text(title), name));
            // The index is fixed at drawing time. It stays right because a change of the bindings
            // leads to a redraw with new buttons.
            connect(chip, &QAbstractButton::clicked, this, [this, action, i] { beginEditing(action, i); });
            groupLayout->addWidget(chip);
            // The last binding of an action gets no remove button, so it can be replaced here but
            // not removed. The row being edited has none either, while other rows keep theirs.
            if (!editing && bindings.size() > 1) {
                auto* remove = symbolButton(QStringLiteral("✕"), 10, group);
                remove->setObjectName(QStringLiteral("removeBinding"));
                remove->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("删除这个快捷键"))));
                remove->setAccessibleName(L10n::format(QStringLiteral("删除{0}快捷键 {1}"), L10n::text(title), name));
                connect(remove, &QAbstractButton::clicked, this, [this, action, i] { removeBinding(action, i); });
                groupLayout->addWidget(remove);
            }
        }
        chips->addWidget(group);
    }
    // Adding: the capture cell comes after the existing chips and takes the place of the add
    // button.
    if (editing && !m_editingIndex) {
        auto* group = new QWidget(chipsHolder);
        auto* groupLayout = new QHBoxLayout(group);
        groupLayout->setContentsMargins(0, 0, 0, 0);
        groupLayout->setSpacing(8);
        groupLayout->addWidget(makeCaptureCell(action));
        m_cancel = new FeedbackButton(L10n::text(QStringLiteral("取消")), FeedbackButton::Appearance::bordered, group);
        m_cancel->setControlSize(FeedbackButton::ControlSize::small);
        connect(m_cancel, &QAbstractButton::clicked, this, &HotKeySettingsCard::cancelEditing);
        groupLayout->addWidget(m_cancel);
        chips->addWidget(group);
    } else if (!editing) {
        auto* add = symbolButton(QStringLiteral("+"), 12, chipsHolder);
        add->setObjectName(QStringLiteral("addBinding"));
        add->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("添加另一个快捷键"))));
        add->setAccessibleName(L10n::format(QStringLiteral("添加{0}快捷键"), L10n::text(title)));
        connect(add, &QAbstractButton::clicked, this, [this, action] { beginEditing(action, std::nullopt); });
        chips->addWidget(add);
    }
    column->addWidget(chipsHolder);
    // The column wraps the chips in 360 points, or widens to the widest chip or capture cell;
    // in a narrow page it gives way down to that widest one before the title does.
    const int widest = chipsHolder->minimumSizeHint().width();
    // For example, a widest item of 200 lets the column range from 200 to 360; one of 420 fixes it
    // at 420.
    controls->setMinimumWidth(widest);
    controls->setMaximumWidth(std::max(360, widest));
    controls->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (editing && m_error) {
        m_rowError = SettingsStyle::detailLabel(L10n::message(*m_error), true, controls);
        m_rowError->setAlignment(Qt::AlignRight);
        column->addWidget(m_rowError);
    }
    line->addWidget(controls, 0, Qt::AlignTop);
    return row;
}

// Read-only counterpart of makeRow(), showing the trigger text the manager reports. The row has no
// parent until the caller adds it to its column.
QWidget* HotKeySettingsCard::makeDesktopRow(HotKeyAction action, const QString& title)
{
    auto* row = new QWidget;
    QHBoxLayout* line = titledRow(row, action, title).first;
    auto* keys = new QWidget(row);
    keys->setObjectName(QStringLiteral("desktopKeys"));
    const QString trigger = m_services.hotKeys->desktopKeyTitle(action);
    // Stored even when empty: desktopKeys() reads it back, and so an action without a key ("")
    // differs from a row that is not there.
    keys->setProperty("trigger", trigger);
    auto* caps = new QHBoxLayout(keys);
    caps->setContentsMargins(0, 0, 0, 0);
    caps->setSpacing(5);
    if (trigger.isEmpty()) {
        caps->addWidget(SettingsStyle::detailLabel(L10n::text(QStringLiteral(L10N_MARK("桌面尚未分配按键"))), false, keys));
    } else {
        for (const QString& key : triggerKeys(trigger))
            caps->addWidget(keyCap(key, keys));
        keys->setAccessibleName(L10n::format(QStringLiteral("{0}快捷键 {1}"), L10n::text(title), trigger));
    }
    line->addWidget(keys, 0, Qt::AlignTop);
    return row;
}

void HotKeySettingsCard::renderDesktopKeys(QVBoxLayout* column, QWidget* content)
{
    column->addWidget(SettingsStyle::detailLabel(
        L10n::text(QStringLiteral(L10N_MARK("这些按键由桌面分配，请在桌面的快捷键设置中更改。"))), false, content));
    for (const auto& [action, title] : rowTitles()) {
        // The desktop has no shortcut of ours for it.
        if (action != HotKeyAction::partialScreenshot)
            column->addWidget(makeDesktopRow(action, title));
    }
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 8, 0, 0);
    m_desktopSettings = new FeedbackButton(L10n::text(QStringLiteral(L10N_MARK("打开桌面快捷键设置"))),
                                           FeedbackButton::Appearance::bordered, content);
    connect(m_desktopSettings, &QAbstractButton::clicked, this, [this] {
        // The desktop may answer after the card was drawn anew, or closed.
        const QPointer<HotKeySettingsCard> self(this);
        const auto show = [self](bool opened) {
            // The label is looked up when the answer arrives, not when the button was clicked.
            // After a redraw the message therefore appears in the new content, and if the new
            // content has no such label nothing happens.
            if (self && self->m_desktopSettingsError)
                self->m_desktopSettingsError->setVisible(!opened);
        };
        if (m_services.openDesktopShortcuts)
            m_services.openDesktopShortcuts(show);
        else
            show(false);
    });
    controls->addWidget(m_desktopSettings);
    controls->addStretch(1);
    column->addLayout(controls);
    m_desktopSettingsError = SettingsStyle::detailLabel(
        L10n::text(QStringLiteral(L10N_MARK("无法打开桌面的快捷键设置，请在系统设置中打开“快捷键”页面。"))), true, content);
    m_desktopSettingsError->setObjectName(QStringLiteral("desktopSettingsError"));
    // Hidden until an attempt fails. A redraw builds a new, hidden label, so the message does not
    // outlast the drawing.
    m_desktopSettingsError->hide();
    column->addWidget(m_desktopSettingsError);
}

// Rows made by makeRow() have no child of this name, so where the application assigns the keys
// itself the result is none.
std::optional<QString> HotKeySettingsCard::desktopKeys(HotKeyAction action) const
{
    QWidget* row = m_content ? m_content->findChild<QWidget*>(QStringLiteral("hotKeyRow%1").arg(hotKeyActionID(action))) : nullptr;
    QWidget* keys = row ? row->findChild<QWidget*>(QStringLiteral("desktopKeys")) : nullptr;
    if (!keys)
        return std::nullopt;
    return keys->property("trigger").toString();
}

// The single drawing routine. It reads the editing, error and repair members and the manager, and
// may run at any moment, also from within a callback of the widgets it replaces.
void HotKeySettingsCard::render()
{
    // An open capture's watch of the whole display goes on in the new cell.
    m_watchHandover = m_field ? m_field->takeLowLevelWatch() : HotKeyCaptureField::LowLevelWatch {};
    if (m_content) {
        // Deleted later: a click or a key event of the old content may still be running.
        m_content->hide();
        // Detaching takes the old content out of the card's layout at once, so it does not share
        // the space with the new one until it is deleted.
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // The old widgets live on until the event loop deletes them, so the guarded pointers would
    // still lead to them. Parts not drawn this time must read as null.
    m_field = nullptr;
    m_cancel = nullptr;
    m_rowError = nullptr;
    m_cardError = nullptr;
    m_status = nullptr;
    m_repairButton = nullptr;
    m_resetButton = nullptr;
    m_spinner = nullptr;
    m_desktopSettings = nullptr;
    m_desktopSettingsError = nullptr;
    auto* content = new QWidget(this);
    m_content = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (!m_services.hotKeys) {
        column->addWidget(SettingsStyle::detailLabel(L10n::text(QStringLiteral("快捷键尚未启动，请重新打开应用。")), false, content));
        m_layout->addWidget(content);
        content->show();
        return;
    }
    // No capture cell is drawn in this branch, so a watch handed over above ends at the bottom.
    if (m_services.hotKeys->desktopAssignsKeys()) {
        renderDesktopKeys(column, content);
    } else {
        for (const auto& [action, title] : rowTitles())
            column->addWidget(makeRow(action, title, content));

        auto* controls = new QHBoxLayout;
        controls->setContentsMargins(0, 8, 0, 0);
        controls->setSpacing(10);
        m_repairButton = new FeedbackButton(L10n::text(QStringLiteral("重新接管")), FeedbackButton::Appearance::bordered, content);
        m_repairButton->setEnabled(!m_repairing);
        m_repairButton->setToolTip(PlainText::toolTip(L10n::format(QStringLiteral("{0} 或其他快捷键没有反应时，重新连接快捷键"),
                                                                   m_services.hotKeys->functionTapDisplayName())));
        connect(m_repairButton, &QAbstractButton::clicked, this, &HotKeySettingsCard::repair);
        m_resetButton = new FeedbackButton(L10n::text(QStringLiteral("恢复默认")), FeedbackButton::Appearance::bordered, content);
        connect(m_resetButton, &QAbstractButton::clicked, this, &HotKeySettingsCard::resetToDefaults);
        controls->addWidget(m_repairButton);
        controls->addWidget(m_resetButton);
        m_spinner = nullptr;
        if (m_repairing) {
            auto* spinner = new QProgressBar(content);
            spinner->setObjectName(QStringLiteral("repairSpinner"));
            // An empty range makes the bar show activity without a percentage.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(32, 8);
            m_spinner = spinner;
            controls->addWidget(spinner);
        }
        controls->addStretch(1);
        column->addLayout(controls);
        // While a row is edited, makeRow() shows the error there, so it does not appear twice.
        if (m_error && !m_editingAction) {
            m_cardError = SettingsStyle::detailLabel(L10n::message(*m_error), true, content);
            column->addWidget(m_cardError);
        }
    }
    // A message from the manager takes precedence over the result of the last repair, which shows
    // again once the manager has none.
    const std::optional<QString> status = m_services.hotKeys->shortcutTakeoverMessage() ? m_services.hotKeys->shortcutTakeoverMessage()
                                                                                        : m_repairMessage;
    if (status && !status->isEmpty()) {
        m_status = SettingsStyle::detailLabel(L10n::message(*status), false, content);
        m_status->setObjectName(QStringLiteral("hotKeyStatus"));
        column->addWidget(m_status);
    }
    m_layout->addWidget(content);
    // A child added to a window already visible stays hidden until it is shown. The capture field
    // needs this too, since it captures only in a shown window.
    content->show();
    // A watch still here was adopted by no cell, which means that no capture cell was drawn.
    // Dropping it ends the watching of the session's keys; it waits until now because the cells
    // are built in between.
    if (m_watchHandover.watch) {
        m_watchHandover = {};
        ORVANE_LOG(QStringLiteral("hotkey capture eventTap removed"));
    }
}

// The binding being edited has no chip, so a position in this list is not always its index. With
// three bindings and the second one edited, the two chips carry 0 and 2 in their "bindingIndex"
// property.
QList<HotKeyChip*> HotKeySettingsCard::chips(HotKeyAction action) const
{
    QWidget* row = m_content ? m_content->findChild<QWidget*>(QStringLiteral("hotKeyRow%1").arg(hotKeyActionID(action))) : nullptr;
    return row ? row->findChildren<HotKeyChip*>() : QList<HotKeyChip*>();
}

// Null while the row is being edited, and where the desktop assigns the keys.
QAbstractButton* HotKeySettingsCard::addButton(HotKeyAction action) const
{
    QWidget* row = m_content ? m_content->findChild<QWidget*>(QStringLiteral("hotKeyRow%1").arg(hotKeyActionID(action))) : nullptr;
    return row ? row->findChild<QAbstractButton*>(QStringLiteral("addBinding")) : nullptr;
}

// Empty while the row is being edited or has a single binding, following the condition in
// makeRow().
QList<QAbstractButton*> HotKeySettingsCard::removeButtons(HotKeyAction action) const
{
    QWidget* row = m_content ? m_content->findChild<QWidget*>(QStringLiteral("hotKeyRow%1").arg(hotKeyActionID(action))) : nullptr;
    return row ? row->findChildren<QAbstractButton*>(QStringLiteral("removeBinding")) : QList<QAbstractButton*>();
}
