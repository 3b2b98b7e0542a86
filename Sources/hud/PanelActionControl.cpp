/*
 * Turns pointer and enabled-state events into one hover state that drives the shading, the caption
 * and the owner's hover callback. Entering, leaving and disabling go through setHovered, which
 * acts only on a change. The caption is a label made on the first hover and parented to the
 * window, so the control has to place and delete it itself. Label and help text are kept as source
 * texts, and the shown strings are derived from them again when the language changes.
 */
#include "hud/PanelActionControl.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "configuration/PlainText.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

namespace {

// How far above the control its caption sits.
constexpr int captionOffset = 31;

} // namespace

PanelActionControl::PanelActionControl(QString logLabel, const QString& accessibilityLabel, const QString& helpText,
                                       std::function<void()> action, std::function<void(bool)> onHover, Face face,
                                       QWidget* parent)
    : QAbstractButton(parent)
    , m_logLabel(std::move(logLabel))
    , m_accessibilityLabel(accessibilityLabel)
    , m_helpText(helpText)
    , m_action(std::move(action))
    , m_onHover(std::move(onHover))
    , m_face(std::move(face))
{
    // Without a focus policy a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    retranslate();
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &PanelActionControl::retranslate);
    // The log line is written before the action runs, so the click is on record whatever the
    // action does. An empty action is allowed.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!isEnabled())
            return;
        AppLogger::shared().log([this] { return QStringLiteral("panelAction appKit label=") + m_logLabel; });
        if (m_action)
            m_action();
    });
}

// A window that died first has already deleted the caption as its child; the QPointer is then null
// and the delete does nothing.
PanelActionControl::~PanelActionControl()
{
    // The caption lives in the window, above neighbouring controls.
    delete m_caption.data();
}

void PanelActionControl::setHelpText(const QString& helpText)
{
    if (helpText == m_helpText)
        return;
    m_helpText = helpText;
    retranslate();
}

// Also runs from the constructor, when there is no caption yet. A caption that exists is updated
// even while hidden.
void PanelActionControl::retranslate()
{
    setAccessibleName(L10n::text(m_accessibilityLabel));
    const QString help = m_helpText.isEmpty() ? QString() : L10n::message(m_helpText);
    if (toolTip() != help)
        setToolTip(PlainText::toolTip(help));
    if (m_caption) {
        m_caption->setText(help);
        m_caption->adjustSize();
        placeCaption();
    }
}

// A disabled control counts as not hovered wherever the pointer is. Repeated calls with the same
// value return early, so the owner's callback runs once per change.
void PanelActionControl::setHovered(bool hovering)
{
    const bool value = hovering && isEnabled();
    if (value == m_hovered)
        return;
    m_hovered = value;
    if (!m_helpText.isEmpty()) {
        AppLogger::shared().log([&] {
            return QStringLiteral("panelAction hover label=%1 visible=%2")
                .arg(m_logLabel, value ? QStringLiteral("true") : QStringLiteral("false"));
        });
        // As a child of the window the caption can extend beyond the control's own rectangle,
        // which would clip a child of the control. A control that is itself the window gets no
        // caption.
        if (value && !m_caption && window() != this) {
            m_caption = new QLabel(window());
            m_caption->setObjectName(QStringLiteral("panelActionCaption"));
            m_caption->setTextFormat(Qt::PlainText);
            // The caption may lie over neighbouring controls, so it must let their clicks and
            // hover events through.
            m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_caption->setContentsMargins(8, 5, 8, 5);
            QFont font = m_caption->font();
            font.setPixelSize(11);
            font.setWeight(QFont::Medium);
            m_caption->setFont(font);
            m_caption->setStyleSheet(QStringLiteral(
                "QLabel#panelActionCaption { background: palette(window); border-radius: 7px; }"));
            m_caption->setText(L10n::text(m_helpText));
            m_caption->adjustSize();
        }
        if (m_caption) {
            placeCaption();
            m_caption->setVisible(value);
            if (value)
                m_caption->raise();
        }
    }
    update();
    if (m_onHover)
        m_onHover(value);
}

// Maps a point above the control's top left corner into window coordinates: a control at (40, 100)
// in its window puts the caption at (40, 69).
void PanelActionControl::placeCaption()
{
    if (!m_caption || !m_caption->parentWidget())
        return;
    m_caption->move(mapTo(m_caption->parentWidget(), QPoint(0, -captionOffset)));
}

void PanelActionControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.save();
    if (!isEnabled())
        painter.setOpacity(0.45);
    else if (isDown())
        painter.setOpacity(0.7);
    if (m_face)
        m_face(painter, QRectF(rect()), isDown(), isEnabled());
    // Drops the reduced opacity and whatever painter state the face changed, so the shade below is
    // drawn with its own alpha only.
    painter.restore();
    if (isEnabled() && (isDown() || m_hovered)) {
        QColor shade = palette().color(QPalette::WindowText);
        shade.setAlphaF(isDown() ? 0.16 : 0.06);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
}

void PanelActionControl::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void PanelActionControl::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

// EnabledChange also arrives when an ancestor is enabled or disabled. Disabling clears the pressed
// and hovered states, which hides the caption and reports the end of the hover to the owner.
void PanelActionControl::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (!isEnabled()) {
            setDown(false);
            setHovered(false);
        }
    }
}

void PanelActionControl::moveEvent(QMoveEvent* event)
{
    QAbstractButton::moveEvent(event);
    placeCaption();
}
