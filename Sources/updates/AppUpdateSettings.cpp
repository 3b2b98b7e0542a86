/*
 * Builds the settings section for updates and redraws it from the updater, which holds the state
 * shown. User actions become calls on the updater, the updater answers with stateChanged, and that
 * signal runs render, which reads the values afresh. The constructor creates the check box, status
 * label and button before it connects the signal and renders once, since render writes to all
 * three. The updater is held by reference and has to outlive this widget.
 */
#include "updates/AppUpdateSettings.h"

#include "updates/AppUpdater.h"
#include "widgets/SettingsBlocks.h"
#include "widgets/ShellSymbols.h"
#include "configuration/FeedbackButton.h"
#include "configuration/L10n.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

AppUpdateSettings::AppUpdateSettings(AppUpdater& updater, const QString& appVersion, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
{
    setObjectName(QStringLiteral("appUpdateSettings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(QStringLiteral(L10N_MARK("应用更新")), QStringLiteral("arrow.triangle.2.circlepath"), this);
    outer->addWidget(section);
    auto* version = new QLabel(L10n::format(QStringLiteral("当前版本 {0}"), appVersion), section);
    // Shown literally: markup characters in a version string are not read as rich text.
    version->setTextFormat(Qt::PlainText);
    version->setObjectName(QStringLiteral("versionLine"));
    version->setFont(SettingsStyle::labelFont());
    section->content()->addWidget(version);

    // A check box with its own title at the row's left edge, its explanation under the title.
    auto* automatic = new QWidget(section);
    auto* automaticColumn = new QVBoxLayout(automatic);
    automaticColumn->setContentsMargins(0, 8, 0, 8);
    automaticColumn->setSpacing(5);
    m_automatic = new QCheckBox(L10n::text(QStringLiteral(L10N_MARK("自动安装更新"))), automatic);
    m_automatic->setObjectName(QStringLiteral("automaticInstallation"));
    m_automatic->setFont(SettingsStyle::labelFont());
    automaticColumn->addWidget(m_automatic, 0, Qt::AlignLeft);
    auto* explanation = SettingsStyle::detailLabel(L10n::text(QStringLiteral(L10N_MARK("后台下载新版本，空闲时自动更新并重新打开。"))),
                                                   false, automatic);
    const QStyle* style = m_automatic->style();
    // Indents the explanation by the indicator's width plus the gap after it, so it starts under
    // the check box's title: with 16 and 6 pixels the left margin is 22. Both come from the style
    // because they differ between platforms.
    explanation->setContentsMargins(style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_automatic)
                                        + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_automatic),
                                    0, 0, 0);
    automaticColumn->addWidget(explanation);
    section->content()->addWidget(automatic);
    // render sets the box too, and that fires toggled when the value changes. The comparison keeps
    // such a change from being stored again and from emitting another stateChanged.
    connect(m_automatic, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_updater.automaticInstallation())
            m_updater.setAutomaticInstallation(on);
    });

    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(12);
    m_status = SettingsStyle::detailLabel(QString(), false, section);
    m_status->setObjectName(QStringLiteral("updateStatus"));
    line->addWidget(m_status, 1);
    m_button = new FeedbackButton(QString(), FeedbackButton::Appearance::bordered, section);
    line->addWidget(m_button);
    section->content()->addLayout(line);
    // ready is asked at the click rather than remembered from the last render, so the action
    // follows the updater's state at that moment.
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        if (m_updater.ready())
            m_updater.installNow();
        else
            m_updater.check();
    });
    connect(&m_updater, &AppUpdater::stateChanged, this, &AppUpdateSettings::render);
    render();
}

void AppUpdateSettings::render()
{
    m_automatic->setChecked(m_updater.automaticInstallation());
    m_automatic->setEnabled(m_updater.enabled());
    // The updater translates them into the language of the moment; a switch rebuilds the page.
    const QString reason = m_updater.failureReason();
    m_status->setText(reason.isEmpty() ? m_updater.status() : m_updater.status() + QLatin1Char('\n') + reason);
    const bool checking = m_updater.checking();
    m_button->setText(L10n::text(m_updater.ready() ? QStringLiteral(L10N_MARK("更新并重新打开")) : QStringLiteral(L10N_MARK("立即检查更新"))));
    m_button->setLeadingPainter(checking ? ShellSymbols::painter(QStringLiteral("spinner")) : nullptr, checking ? 12 : 0);
    m_button->setProperty("showsSpinner", checking);
    // Disabled while a check runs, so a click cannot queue another one behind it.
    m_button->setEnabled(m_updater.enabled() && !checking);
}
