/*
 * Adds a button that opens and closes a small pop-up playing one processing animation. toggle()
 * builds the pop-up from the current option at each opening, so nothing is kept between previews.
 * A guarded pointer tells whether one is open, and a changed option, a hidden button and
 * destruction all end in closePopover().
 */
#include "settings/ProcessingAnimationPreviewButton.h"

#include "widgets/ShellSymbols.h"
#include "configuration/L10n.h"
#include "hud/ProcessingAnimationView.h"
#include "platform/Clock.h"
#include "configuration/PlainText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// The clock is kept by reference and handed to each preview, so it must outlive the button.
ProcessingAnimationPreviewButton::ProcessingAnimationPreviewButton(ProcessingAnimationOption option, const Clock& clock,
                                                                   QWidget* parent)
    : FeedbackButton(L10n::text(QStringLiteral("预览")), Appearance::bordered, parent)
    , m_option(option)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("animationPreviewButton"));
    setLeadingPainter(ShellSymbols::painter(QStringLiteral("play.fill")), 12);
    setAccessibleName(L10n::text(QStringLiteral("预览处理动效")));
    connect(this, &QAbstractButton::clicked, this, &ProcessingAnimationPreviewButton::toggle);
}

ProcessingAnimationPreviewButton::~ProcessingAnimationPreviewButton()
{
    closePopover();
}

void ProcessingAnimationPreviewButton::setOption(ProcessingAnimationOption option)
{
    // The same option again leaves an open preview running. Only a real change closes it, since
    // the open view was configured with the old option.
    if (option == m_option)
        return;
    m_option = option;
    closePopover();
}

void ProcessingAnimationPreviewButton::hideEvent(QHideEvent* event)
{
    FeedbackButton::hideEvent(event);
    // The pop-up is a window of its own, which Qt does not hide along with its parent widget, so
    // it has to be closed here.
    closePopover();
}

// Does nothing when no pop-up is open, so callers need not check.
void ProcessingAnimationPreviewButton::closePopover()
{
    if (m_popover) {
        m_popover->close();
        // Deletion is deferred because this can run from the click of the close button, which
        // lives inside the frame. Clearing the pointer at once lets the next toggle() build a new
        // pop-up.
        m_popover->deleteLater();
        m_popover = nullptr;
    }
}

void ProcessingAnimationPreviewButton::toggle()
{
    if (m_popover) {
        closePopover();
        return;
    }
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("animationPreview"));
    // A Qt::Popup also closes on a click outside it, without passing through closePopover(). This
    // attribute frees the frame on that path, and the QPointer then becomes null by itself.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // The frame is 300 by 190. Margins of 20 on each side leave 260 by 150 inside; with a header
    // 20 high and the spacing of 16, the animation gets 114.
    popover->setFixedSize(260 + 40, 150 + 40);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(L10n::text(ProcessingAnimation::title(m_option)), popover);
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    header->addWidget(title);
    header->addStretch(1);
    auto* close = new FeedbackButton(ShellSymbols::glyph(QStringLiteral("xmark")), Appearance::plain, popover);
    close->setObjectName(QStringLiteral("closePreview"));
    close->setFixedSize(20, 20);
    close->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral("关闭预览"))));
    close->setAccessibleName(L10n::text(QStringLiteral("关闭预览")));
    connect(close, &QAbstractButton::clicked, this, &ProcessingAnimationPreviewButton::closePopover);
    header->addWidget(close);
    column->addLayout(header);
    auto* view = new ProcessingAnimationView(m_clock, popover);
    // The time comes from the same clock the view was built with, so both share one time base.
    view->configure(m_option, m_clock.now(), 10, false);
    view->setMinimumHeight(40);
    column->addWidget(view, 1);
    // A pop-up is placed in screen coordinates, so the point just below the button's lower left
    // corner is converted first.
    popover->move(mapToGlobal(QPoint(0, height())));
    popover->show();
    m_popover = popover;
}
