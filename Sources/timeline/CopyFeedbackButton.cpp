#include "timeline/CopyFeedbackButton.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/Pasteboard.h"
#include "widgets/ShellSymbols.h"

#include <QTimer>

CopyFeedbackButton::CopyFeedbackButton(Pasteboard& pasteboard, AppLogger& logger, const QString& text, QWidget* parent)
    : FeedbackButton(QString(), Appearance::plain, parent)
    , m_pasteboard(pasteboard)
    , m_logger(logger)
    , m_text(text)
{
    setObjectName(QStringLiteral("copyButton"));
    connect(this, &QPushButton::clicked, this, &CopyFeedbackButton::copy);
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &CopyFeedbackButton::retranslate);
    retranslate();
}

void CopyFeedbackButton::copy()
{
    const QString trimmed = m_text.trimmed();
    if (trimmed.isEmpty())
        return;
    const bool updated = m_pasteboard.writeItem(Pasteboard::textItem(trimmed));
    m_logger.log([&] {
        return QStringLiteral("copy note updated=") + (updated ? QStringLiteral("true") : QStringLiteral("false"))
            + QStringLiteral(" length=") + QString::number(trimmed.size());
    });
    // A refused write is no copy: the confirmation would be a lie.
    if (!updated)
        return;
    setCopied(true);
    // Each copy ends its own confirmation, so a second copy does not extend the first.
    QTimer::singleShot(confirmationMs, this, [this] { setCopied(false); });
}

void CopyFeedbackButton::setCopied(bool copied)
{
    m_copied = copied;
    retranslate();
}

void CopyFeedbackButton::retranslate()
{
    const QString label = L10n::text(m_copied ? QStringLiteral(L10N_MARK("已复制")) : QStringLiteral(L10N_MARK("复制")));
    setText(label);
    setLeadingPainter(ShellSymbols::painter(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc")), 13);
    setAccessibleName(label);
    // A style sheet only while confirming: a page holds a hundred of these buttons.
    if (m_copied || !styleSheet().isEmpty())
        setStyleSheet(m_copied ? QStringLiteral("color: #1f9d55;") : QString());
}
