/*
 * Lays out the guide's header once and then rewrites it on each refresh. The constructor makes a
 * check mark and an empty title for each step, the counter and the bar, so the texts appear only
 * after the first refresh. A refresh reads the progress, updates the labels by index and changes
 * the stored fraction. The bar paints from that same fraction, so the header only has to ask it to
 * repaint.
 */
#include "onboarding/OnboardingHeader.h"

#include "configuration/L10n.h"
#include "onboarding/OnboardingProgress.h"
#include "onboarding/OnboardingStyle.h"
#include "onboarding/OnboardingSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A 3-point track of black at 7 % with a black bar from the leading edge.
class ProgressBar final : public QWidget {
public:
    explicit ProgressBar(const double& fraction, QWidget* parent)
        : QWidget(parent)
        , m_fraction(fraction)
    {
        setFixedHeight(3);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 18));
        // The filled part is the fraction of the current width: 0.5 on a bar 400 wide fills 200.
        // Using QRectF keeps a fractional edge.
        painter.fillRect(QRectF(0, 0, width() * m_fraction, height()), Qt::black);
    }

private:
    // A reference to the header's own value, not a copy, so a changed fraction shows at the next
    // paint. The value must outlive every paint.
    const double& m_fraction;
};

} // namespace

OnboardingHeader::OnboardingHeader(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(30, 18, 30, 18);
    row->setSpacing(18);
    QLabel* brand = OnboardingStyle::label(19, QFont::DemiBold, Qt::black, false, this);
    brand->setText(QStringLiteral("Vocari"));
    row->addWidget(brand);
    row->addStretch(1);
    // Both lists are filled in the order of OnboardingSteps::all(), because refresh uses one index
    // for the step, its check and its title.
    for (qsizetype i = 0; i < OnboardingSteps::all().size(); ++i) {
        auto* item = new QHBoxLayout;
        item->setSpacing(6);
        QLabel* check = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::blue(), false, this);
        check->setText(OnboardingSymbols::glyph(QStringLiteral("checkmark.circle.fill")));
        QLabel* title = OnboardingStyle::label(12, QFont::Normal, Qt::gray, false, this);
        item->addWidget(check);
        item->addWidget(title);
        row->addLayout(item);
        m_checks << check;
        m_steps << title;
    }
    row->addStretch(1);
    m_counter = OnboardingStyle::label(12, QFont::Normal, OnboardingStyle::secondary(), false, this);
    m_counter->setObjectName(QStringLiteral("stepCounter"));
    row->addWidget(m_counter);
    column->addLayout(row);
    m_bar = new ProgressBar(m_fraction, this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    column->addWidget(m_bar);
}

void OnboardingHeader::refresh(const OnboardingProgress& progress)
{
    const QList<OnboardingStep>& steps = OnboardingSteps::all();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const bool current = steps[i] == progress.step;
        m_checks[i]->setVisible(progress.completed.contains(steps[i]));
        m_steps[i]->setText(L10n::text(OnboardingSteps::title(steps[i])));
        m_steps[i]->setFont(OnboardingStyle::font(12, current ? QFont::DemiBold : QFont::Normal));
        QPalette palette = m_steps[i]->palette();
        palette.setColor(QPalette::WindowText, current ? QColor(Qt::black) : QColor(Qt::gray));
        m_steps[i]->setPalette(palette);
    }
    // The position counts from zero: with four steps the third has position 2, which gives "3 / 4"
    // and a fraction of 0.75.
    const int position = OnboardingSteps::position(progress.step);
    m_counter->setText(QStringLiteral("%1 / %2").arg(position + 1).arg(steps.size()));
    m_fraction = double(position + 1) / double(steps.size());
    m_bar->update();
}
