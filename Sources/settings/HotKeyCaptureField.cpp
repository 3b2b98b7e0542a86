/*
 * Shows a key binding as text and, while capture is active and the widget visible, reports the
 * keys pressed. Keys arrive on two paths: Qt events through a filter on the whole application, and
 * low-level events through an optional watch on two layers. Both paths pass through the same
 * KeyCaptureState before a callback runs, so the function key is treated alike on either. sync
 * starts and stops capturing, and the watch can also be handed from one field to another.
 */
#include "settings/HotKeyCaptureField.h"

#include "diagnostics/AppLogger.h"
#include "platform/input/KeyStateReader.h"
#include "configuration/PlainText.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

#include <unistd.h>

namespace {

constexpr std::uint32_t fnKey = KeyPositions::functionKeyCode;

bool isFunctionKey(std::uint32_t keyCode) { return keyCode == fnKey || keyCode == 179; }

} // namespace

// Returns true for events that must not be reported yet or at all. Pressing the function key only
// marks it as pending; releasing it reports the key alone, unless a key went down with it in
// between. So Fn down, Fn up reports the release, while Fn down, A down, Fn up reports just the A.
bool KeyCaptureState::holdsBack(std::uint32_t type, std::uint32_t keyCode, bool functionFlag)
{
    if (type == KeyboardEvent::flagsChanged && isFunctionKey(keyCode)) {
        if (functionFlag) {
            m_pending = true;
            return true;
        }
        if (!m_pending)
            return true;
        m_pending = false;
        return false;
    }
    if (type == KeyboardEvent::keyDown && functionFlag)
        m_pending = false;
    return false;
}

HotKeyCaptureField::HotKeyCaptureField(QString bindingText, bool compact, Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_bindingText(std::move(bindingText))
    , m_compact(compact)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("hotKeyCaptureField"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(m_bindingText);
    setToolTip(PlainText::toolTip(m_bindingText));
    // Later code uses the state without a null check, so there must be one from here on.
    if (!m_sources.state)
        m_sources.state = std::make_shared<KeyCaptureState>();
    QFont f = font();
    if (m_compact) {
        f.setPointSize(12);
        f.setWeight(QFont::Medium);
    } else {
        f.setFamily(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
        f.setPointSize(16);
        f.setWeight(QFont::DemiBold);
    }
    setFont(f);
}

HotKeyCaptureField::~HotKeyCaptureField()
{
    remove();
}

void HotKeyCaptureField::setBindingText(const QString& text)
{
    m_bindingText = text;
    setAccessibleName(text);
    setToolTip(PlainText::toolTip(text));
    // The size hint depends on the text's width, so the parent layout has to ask again.
    updateGeometry();
    update();
}

void HotKeyCaptureField::setCaptureActive(bool active)
{
    m_captureActive = active;
    sync();
    update();
}

QSize HotKeyCaptureField::sizeHint() const
{
    // As wide as its text in the interface language, never narrower than the usual cell.
    const QSize least = m_compact ? QSize(130, 30) : QSize(190, 46);
    return {std::max(least.width(), fontMetrics().horizontalAdvance(m_bindingText) + 2), least.height()};
}

void HotKeyCaptureField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    sync();
}

void HotKeyCaptureField::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    sync();
}

void HotKeyCaptureField::sync()
{
    // May run any number of times in the same state, because install and remove check what is
    // already in place.
    if (m_captureActive && isVisible())
        install();
    else
        remove();
}

bool HotKeyCaptureField::applicationActive() const
{
    if (m_sources.applicationActive)
        return m_sources.applicationActive();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void HotKeyCaptureField::install()
{
    if (!m_filterInstalled) {
        m_filterInstalled = true;
        // Modifiers already down when capture starts send no new press, so their flags are read
        // once here.
        if (m_sources.heldFlags)
            m_sources.state->heldFlags = m_sources.heldFlags();
        qApp->installEventFilter(this);
        setFocus(Qt::OtherFocusReason);
    }
    // Checked apart from the filter, so a field that already adopted a watch keeps it and does not
    // open a second.
    if (m_watch || !m_onCaptureLowLevel || !m_sources.lowLevel)
        return;
    // The callback holds this shared pointer instead of the field. Changing what it points to
    // redirects a running watch, and a destroyed field reads as null, so its events are dropped.
    m_watchTarget = std::make_shared<QPointer<HotKeyCaptureField>>(this);
    m_watch = m_sources.lowLevel->watch([target = m_watchTarget](KeyboardEventLayer layer, const KeyboardEvent& event) {
        if (*target)
            (*target)->handleLowLevel(layer, event);
    });
    for (const KeyboardEventLayer layer : {KeyboardEventLayer::hardware, KeyboardEventLayer::session}) {
        const QString location = keyboardEventLayerName(layer);
        if (m_watch && m_watch->hasLayer(layer))
            ORVANE_LOG(QStringLiteral("hotkey capture eventTap installed location=") + location);
        else
            ORVANE_LOG(QStringLiteral("hotkey capture eventTap install failed location=") + location);
    }
}

void HotKeyCaptureField::remove()
{
    if (m_filterInstalled) {
        m_filterInstalled = false;
        qApp->removeEventFilter(this);
    }
    if (m_watch) {
        m_watch.reset();
        ORVANE_LOG(QStringLiteral("hotkey capture eventTap removed"));
    }
}

HotKeyCaptureField::LowLevelWatch HotKeyCaptureField::takeLowLevelWatch()
{
    // Cleared before the handover, so events that arrive until another field adopts the watch go
    // nowhere.
    if (m_watchTarget)
        *m_watchTarget = nullptr;
    return {std::move(m_watch), std::exchange(m_watchTarget, nullptr)};
}

void HotKeyCaptureField::adoptLowLevelWatch(LowLevelWatch watch)
{
    // Refuses an incomplete watch, and any watch while this field has one of its own. An adopted
    // watch reports nothing until install has put the event filter in place, as handleLowLevel
    // checks for it.
    if (!watch.watch || !watch.target || m_watch)
        return;
    m_watch = std::move(watch.watch);
    m_watchTarget = std::move(watch.target);
    *m_watchTarget = this;
}

bool HotKeyCaptureField::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted, so no menu shortcut (Ctrl+Q) fires; the key press then comes here.
        if (m_captureActive) {
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // A true result keeps the key from the widget it was meant for; while capture is inactive,
        // handle returns false and typing goes on as usual.
        return handle(static_cast<QKeyEvent&>(*event));
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool HotKeyCaptureField::handle(QKeyEvent& event)
{
    if (!m_captureActive)
        return false;
    const auto position = m_sources.positions.keyCode(event.nativeScanCode());
    const bool press = event.type() == QEvent::KeyPress;
    std::uint32_t type = 0;
    std::uint32_t keyCode = position.value_or(0);
    if (position && KeyPositions::isModifierPosition(*position)) {
        // Modifiers count on press and release alike, and the held flags are updated by hand: Ctrl
        // down then A down reports the A with the Ctrl flag still set.
        const std::uint64_t flag = KeyStateReader::flagForKey(*position);
        if (press)
            m_sources.state->heldFlags |= flag;
        else
            m_sources.state->heldFlags &= ~flag;
        type = KeyboardEvent::flagsChanged;
    } else if (press && !event.isAutoRepeat()) {
        type = KeyboardEvent::keyDown;
    }
    if (type == 0)
        return true; // a key release or a repeat: taken, nothing to report
    ORVANE_LOG(QStringLiteral("hotkey capture qtEvent type=%1 keyCode=%2 modifiers=%3")
                   .arg(type)
                   .arg(keyCode)
                   .arg(m_sources.state->heldFlags));
    // Needs the flags as they stand after this event, so the update above has to come first.
    if (m_sources.state->holdsBack(type, keyCode, m_sources.state->heldFlags & EventFlag::secondaryFn))
        return true;
    if (m_onCapture) {
        // Called through a copy, so the function stays alive even if the callback replaces
        // m_onCapture; no member is touched afterwards.
        const OnCapture report = m_onCapture;
        report(event, m_sources.state->heldFlags);
    }
    return true;
}

void HotKeyCaptureField::handleLowLevel(KeyboardEventLayer layer, const KeyboardEvent& event)
{
    // Handled before the other checks, so a disabled layer is switched on again even when its keys
    // would be ignored.
    if (event.type == KeyboardEvent::tapDisabledByTimeout || event.type == KeyboardEvent::tapDisabledByUserInput) {
        if (m_watch)
            m_watch->enable(layer);
        ORVANE_LOG(QStringLiteral("hotkey capture eventTap reenabled type=") + QString::number(event.type));
        return;
    }
    if (!m_filterInstalled || !m_watch)
        return;
    if (event.type != KeyboardEvent::keyDown && event.type != KeyboardEvent::flagsChanged)
        return;
    // Keys typed into another application are none of ours, and never reach a log.
    if (!applicationActive())
        return;
    // Events this process posted itself are not user input.
    if (event.sourceProcessID == qint64(::getpid()))
        return;
    // The same key can show up on both layers. With both present, events with a source process are
    // taken from the session layer and those without one from the hardware layer, so each is
    // reported once. If only one layer exists, it delivers both kinds.
    if (event.sourceProcessID != 0 && layer == KeyboardEventLayer::hardware && m_watch->hasLayer(KeyboardEventLayer::session))
        return;
    if (event.sourceProcessID == 0 && layer == KeyboardEventLayer::session && m_watch->hasLayer(KeyboardEventLayer::hardware))
        return;
    ORVANE_LOG(QStringLiteral("hotkey capture lowLevel type=%1 keyCode=%2 flags=%3")
                   .arg(event.type)
                   .arg(event.keyCode)
                   .arg(event.flags));
    if (m_sources.state->holdsBack(event.type, event.keyCode, event.flags & EventFlag::secondaryFn))
        return;
    if (m_onCaptureLowLevel) {
        const OnCaptureLowLevel report = m_onCaptureLowLevel;
        report(event.type, event.keyCode, event.flags);
    }
}

void HotKeyCaptureField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    QRect area = rect();
    // At the usual height of 46 this leaves 22 pixels for the text, still centred.
    if (!m_compact)
        area.adjust(0, 12, 0, -12);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(m_bindingText, Qt::ElideRight, area.width()));
}
