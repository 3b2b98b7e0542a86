/*
 * Shows a heading and three benefit lines, each with an icon, a title and a detail. The
 * constructor creates the labels from one fixed table, and retranslate writes the texts from that
 * table in the current language. Calling retranslate again after a language change is enough; no
 * widget is rebuilt.
 */
#include "onboarding/OnboardingPermissionPreview.h"

#include "configuration/L10n.h"
#include "onboarding/OnboardingStyle.h"
#include "onboarding/OnboardingSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

struct Benefit {
    // A symbol name in Latin-1, which OnboardingSymbols turns into a glyph.
    const char* icon;
    QString title;
    QString detail;
};

// Built on the first call and kept. It holds source texts rather than translations, so it stays
// valid when the language changes.
const QList<Benefit>& benefits()
{
    static const QList<Benefit> lines {
        {"mic", QStringLiteral(L10N_MARK("说话时，才开启录音")), QStringLiteral(L10N_MARK("开始和结束都有明确反馈。"))},
        {"text.cursor", QStringLiteral(L10N_MARK("文字填入当前输入框")), QStringLiteral(L10N_MARK("写完可以修改，再由你发送。"))},
        {"viewfinder", QStringLiteral(L10N_MARK("需要时，读懂屏幕")), QStringLiteral(L10N_MARK("这次练习只读取当前引导窗口。"))},
    };
    return lines;
}

} // namespace

OnboardingPermissionPreview::OnboardingPermissionPreview(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(25);
    m_heading = OnboardingStyle::label(21, QFont::DemiBold, Qt::black, true, this);
    column->addWidget(m_heading);
    for (const Benefit& benefit : benefits()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        QLabel* icon = OnboardingStyle::label(16, QFont::Normal, OnboardingStyle::blue(), false, this);
        icon->setText(OnboardingSymbols::glyph(QString::fromLatin1(benefit.icon)));
        icon->setFixedWidth(22);
        icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(7);
        QLabel* title = OnboardingStyle::label(15, QFont::Medium, Qt::black, true, this);
        QLabel* detail = OnboardingStyle::label(13, QFont::Normal, OnboardingStyle::secondary(), true, this);
        texts->addWidget(title);
        texts->addWidget(detail);
        row->addLayout(texts, 1);
        column->addLayout(row);
        // Two entries are added per benefit, the title first; retranslate depends on this order.
        m_lines << title << detail;
    }
    column->addStretch(1);
    // The labels have no text until this call, which needs the heading and all the lines to exist.
    retranslate();
}

void OnboardingPermissionPreview::retranslate()
{
    m_heading->setText(L10n::text(QStringLiteral("你来决定，什么时候使用")));
    for (qsizetype i = 0; i < benefits().size(); ++i) {
        // The line at index 1 has its title at 2 and its detail at 3.
        m_lines[2 * i]->setText(L10n::text(benefits()[i].title));
        m_lines[2 * i + 1]->setText(L10n::text(benefits()[i].detail));
    }
}
