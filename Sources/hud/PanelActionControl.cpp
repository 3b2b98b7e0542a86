#include "hud/PanelActionControl.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"

#include <QPainter>

PanelActionControl::PanelActionControl(QString logLabel, const QString& accessibilityLabel, const QString& helpText,
                                       std::function<void()> action, std::function<void(bool)> onHover, Face face,
                                       QWidget* parent)
    : QAbstractButton(parent)
    , m_logLabel(std::move(logLabel))
    , m_action(std::move(action))
    , m_onHover(std::move(onHover))
    , m_face(std::move(face))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(L10n::text(accessibilityLabel));
    if (!helpText.isEmpty())
        setToolTip(L10n::text(helpText));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!isEnabled())
            return;
        AppLogger::shared().log([this] { return QStringLiteral("panelAction appKit label=") + m_logLabel; });
        if (m_action)
            m_action();
    });
}

void PanelActionControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    else if (isDown())
        painter.setOpacity(0.7);
    if (m_face)
        m_face(painter, QRectF(rect()), isDown(), isEnabled());
}

void PanelActionControl::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    if (m_onHover)
        m_onHover(true);
}

void PanelActionControl::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    if (m_onHover)
        m_onHover(false);
}
