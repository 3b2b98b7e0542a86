/*
 * Shows a refresh button whose click re-reads the permissions and then, for a limited time, swaps
 * its label and icon and reveals a count of granted permissions. clicked() changes the state and
 * starts the timer; render() derives the whole look from m_completed and the store's flags. Store
 * changes, language changes and the timer's end all go through render(), so it must stay callable
 * at any moment.
 */
#include "store/PermissionRefreshButton.h"

#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "platform/MainTimers.h"
#include "store/AssistantStore.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Draws in the colour of the pen the painter arrives with, and leaves its own pen set.
void paintRefreshArrow(QPainter& painter, const QRectF& box)
{
    const QRectF ring = box.adjusted(2, 2, -2, -2);
    painter.setPen(QPen(painter.pen().color(), 1.5, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree: the arc runs 300° anticlockwise from 60°, leaving the
    // gap at the upper right.
    painter.drawArc(ring, 60 * 16, 300 * 16);
    // A quarter of the width is half the radius, cos 60°, so the tip has the same x as the arc's
    // start.
    const QPointF tip(ring.center().x() + ring.width() / 4, ring.top());
    painter.drawLine(tip, tip + QPointF(-3, -2));
    painter.drawLine(tip, tip + QPointF(-2, 3));
}

void paintCheckCircle(QPainter& painter, const QRectF& box)
{
    const QColor colour = painter.pen().color();
    QPainterPath circle;
    circle.addEllipse(box.adjusted(1, 1, -1, -1));
    painter.fillPath(circle, colour);
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    // Scales the tick with the box: at width 20, s is 4 and the points lie at (-6.4, 0), (-1.6,
    // 4.8) and (6.4, -4.8) from the centre.
    const double s = box.width() / 5;
    painter.drawPolyline(QPolygonF({c + QPointF(-1.6 * s, 0), c + QPointF(-0.4 * s, 1.2 * s), c + QPointF(1.6 * s, -1.2 * s)}));
}

} // namespace

PermissionRefreshButton::PermissionRefreshButton(AssistantStore& store, std::function<void()> onRefresh,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_onRefresh(std::move(onRefresh))
    , m_timers(&MainTimers::eventLoop())
    , m_button(new FeedbackButton({}, FeedbackButton::Appearance::bordered, this))
    , m_count(new QLabel(this))
{
    m_button->setObjectName(QStringLiteral("permissionRefreshButton"));
    m_count->setObjectName(QStringLiteral("permissionCountLine"));
    m_count->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_button, 0, Qt::AlignLeft);
    layout->addWidget(m_count, 0, Qt::AlignLeft);
    QFont caption = m_count->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_count->setFont(caption);

    connect(m_button, &QPushButton::clicked, this, &PermissionRefreshButton::clicked);
    // The count follows the flags while it is shown.
    connect(&m_store, &AssistantStore::permissionStatesChanged, this, &PermissionRefreshButton::render);
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &PermissionRefreshButton::render);
    // Needed at the end, since the button was created without text and the count must start
    // hidden.
    render();
}

void PermissionRefreshButton::clicked()
{
    m_store.refreshPermissionStates();
    if (m_onRefresh)
        m_onRefresh();
    m_completed = true;
    // With clicks at 0 s and 2 s, the first timer fires at 3 s holding id 1, sees 2 and does
    // nothing; the second ends the confirmation at 5 s.
    const quint64 id = ++m_completionID;
    // Only the last click's period ends the confirmation.
    m_timers->after(std::chrono::milliseconds(confirmationMs), this, [this, id] {
        if (id != m_completionID)
            return;
        m_completed = false;
        render();
    });
    render();
}

void PermissionRefreshButton::render()
{
    m_button->setText(L10n::text(m_completed ? QStringLiteral(L10N_MARK("权限状态已刷新")) : QStringLiteral(L10N_MARK("刷新权限状态"))));
    m_button->setLeadingPainter(m_completed ? paintCheckCircle : paintRefreshArrow);
    m_count->setVisible(m_completed);
    // A hidden count may keep old text or an old language; it is rewritten before it is next seen.
    if (!m_completed)
        return;
    const int granted = int(m_store.microphoneAuthorized()) + int(m_store.screenCaptureAuthorized())
        + int(m_store.accessibilityTrusted());
    m_count->setText(L10n::format(QStringLiteral("已开启 {0}/{1} 项权限"), QString::number(granted), QStringLiteral("3")));
    QPalette palette = m_count->palette();
    // Orange marks an incomplete count such as 2/3. The full count takes its muted colour from
    // this widget's palette, as the label's own is being changed.
    palette.setColor(QPalette::WindowText,
                     granted == 3 ? this->palette().color(QPalette::PlaceholderText) : QColor(255, 149, 0));
    m_count->setPalette(palette);
}
