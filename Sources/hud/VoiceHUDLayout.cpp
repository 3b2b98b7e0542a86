/*
 * Turns phase, mode and texts into sizes, and picks the words the HUD shows or speaks. No state is
 * kept here. Two rectangles grow side by side: the pill (actionContainerWidth by pillHeight) and
 * the content around it (nominalSize). The failure extra is added to both, then fitNotice may
 * enlarge both. Text is measured in pixels with the scaled font and divided by `scale` before it
 * joins the nominal lengths.
 */
#include "hud/VoiceHUDLayout.h"

#include "configuration/L10n.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace VoiceHUDLayout {

using Phase = VoiceHUDModel::Phase;

bool isVoiceLike(InputMode mode)
{
    return mode == InputMode::voice || mode == InputMode::assistantVoice || mode == InputMode::assistantConversationVoice;
}

bool showsStreamingPreview(bool translationFailed, const QString& transcript)
{
    return translationFailed && !transcript.trimmed().isEmpty();
}

bool usesCompactControls(Phase phase, InputMode mode, bool showsPreview)
{
    // A translation stays compact even after it failed, so its failure row gets the narrower gap
    // in VoiceHUDView::layoutGeometry.
    if (mode == InputMode::translation)
        return true;
    if (isVoiceLike(mode))
        return phase != Phase::failed && !showsPreview;
    return false;
}

double actionContainerWidth(Phase phase, InputMode mode, bool showsPreview)
{
    if (phase == Phase::failed)
        return 280;
    if (mode == InputMode::translation)
        return showsPreview ? 280 : compactWidth;
    if (showsPreview)
        return 430;
    return isVoiceLike(mode) ? compactWidth : 154;
}

double pillHeight(Phase phase, bool compact)
{
    if (phase == Phase::failed)
        return 42;
    return compact ? 30 : 40;
}

// The compact 30 is more than half of a 30-point pill; VoiceHUDView::paintEvent limits it to half
// the shorter side, which gives fully round ends.
double pillCornerRadius(bool compact, bool showsPreview)
{
    if (showsPreview)
        return 8;
    return compact ? 30 : 20;
}

QFont font(double size, QFont::Weight weight)
{
    QFont f;
    // Whole pixels: 11 gives 13.2 and so 13, 11 * 0.9 gives 11.88 and so 12. Widths must be
    // measured with this rounded font, or they drift from what is drawn. setPixelSize takes no
    // size below 1.
    f.setPixelSize(std::max(1, int(std::lround(size * scale))));
    f.setWeight(weight);
    return f;
}

double failureExtraHeight(const QString& shownMessage)
{
    // The pill's 42 points less its 6-point margins above and below.
    constexpr double room = 42 - 12;
    const QFontMetricsF metrics(font(11, QFont::Medium));
    // Wrapped text 54 pixels high is 45 points, 15 more than the room, so the pill grows by 15.
    // Text that fits gives 0 and never shrinks the pill.
    const double needed =
        metrics.boundingRect(QRectF(0, 0, failureTextWidth * scale, 1e6), Qt::TextWordWrap, shownMessage).height();
    return std::max(0.0, std::ceil(needed / scale - room));
}

double failureExtra(const VoiceHUDModel& model)
{
    if (model.phase() != Phase::failed)
        return 0;
    return failureExtraHeight(failureMessage(model)) + (model.copyLabel().isEmpty() ? 0 : copyRowHeight);
}

QString shownNotice(const VoiceHUDModel& model)
{
    if (model.phase() == Phase::failed || model.notice().isEmpty())
        return {};
    return L10n::message(model.notice());
}

void fitNotice(const QString& shownNotice, QSizeF& pill, QSizeF& content)
{
    if (shownNotice.isEmpty())
        return;
    // The label keeps 10 points clear on each side and 4 above and below its lines.
    constexpr double sideInset = 10;
    constexpr double lineInset = 4;
    const QFontMetricsF metrics(font(11, QFont::Medium));
    const double oneLine = std::ceil(metrics.horizontalAdvance(shownNotice) / scale) + 2 + 2 * sideInset;
    // A notice 240 pixels long needs 200 + 2 + 20 = 222 points and stays on one line; one of 480
    // needs 422, is held to 300 and wraps. The inner max keeps the upper bound from falling below
    // the lower one, as clamp requires, for a pill already wider than 300.
    const double width = std::clamp(oneLine, pill.width(), std::max(pill.width(), noticeMaximumWidth));
    const double lines = metrics
                             .boundingRect(QRectF(0, 0, (width - 2 * sideInset) * scale, 1e6),
                                           Qt::TextWordWrap | Qt::AlignCenter, shownNotice)
                             .height();
    const double height = std::max(pill.height(), std::ceil(lines / scale) + 2 * lineInset);
    content = QSizeF(std::max(content.width(), width), content.height() + height - pill.height());
    pill = QSizeF(width, height);
}

double languageBarWidth(const QString& caption, const QString& name)
{
    // The bar's insets, the caption and its gap, then the menu: its insets, the name, a gap
    // and the chevron.
    const QFontMetricsF metrics(font(11 * 0.9, QFont::Medium));
    // These terms mirror the boxes VoiceHUDView lays out and paints, down to the 2 pixels kept
    // after the name. If one side changes alone, the name is elided or the bar too wide.
    const double needed = 2 * 6 * 0.9 + metrics.horizontalAdvance(caption) / scale + 4
        + 2 * 4 + (metrics.horizontalAdvance(name) + 2) / scale + 12 * 0.9;
    return std::max(languageBarBaseWidth, std::ceil(needed + 1));
}

QSizeF nominalSize(Phase phase, InputMode mode, const QString& transcript, bool translationFailed, double failureExtra,
                   double languageBar)
{
    const bool preview = showsStreamingPreview(translationFailed, transcript);
    const bool translation = mode == InputMode::translation;
    const bool voiceLike = isVoiceLike(mode);

    double width = 0;
    switch (phase) {
    case Phase::failed:
        width = actionContainerWidth(phase, mode, preview);
        break;
    case Phase::processing:
        width = translation || voiceLike ? compactWidth : 154;
        break;
    case Phase::priming:
    case Phase::listening:
        width = translation ? languageBar : actionContainerWidth(phase, mode, preview);
        break;
    }

    double height = 0;
    switch (phase) {
    case Phase::processing:
        height = translation || voiceLike ? 30 : 40;
        break;
    case Phase::failed:
        height = (translation ? (preview ? 184 : 96) : (preview ? 104 : 54)) + failureExtra;
        break;
    case Phase::priming:
    case Phase::listening:
        // Without a preview, 66.6 is the 30.6-point bar, a 6-point gap and the 30-point pill.
        if (translation)
            height = preview ? 184 : 66.6;
        else
            height = preview ? 104 : (voiceLike ? 30 : 40);
        break;
    }
    return {width, height};
}

QSizeF contentSize(Phase phase, InputMode mode, const QString& transcript, bool translationFailed, double failureExtra,
                   double languageBar)
{
    return nominalSize(phase, mode, transcript, translationFailed, failureExtra, languageBar) * scale;
}

QSizeF contentSize(const VoiceHUDModel& model, const QString& languageName)
{
    const double extra = failureExtra(model);
    const double bar = languageBarWidth(L10n::text(QStringLiteral("翻译为")), languageName);
    // Follows the same steps as VoiceHUDView::layoutGeometry; both must change together, or the
    // panel no longer fits what the view draws in it.
    QSizeF content = nominalSize(model.phase(), model.mode(), model.transcript(), model.translationFailed(), extra, bar);
    const bool preview = showsStreamingPreview(model.translationFailed(), model.transcript());
    QSizeF pill(actionContainerWidth(model.phase(), model.mode(), preview),
                pillHeight(model.phase(), usesCompactControls(model.phase(), model.mode(), preview)) + extra);
    fitNotice(shownNotice(model), pill, content);
    return content * scale;
}

QString visibleStatusText(const QString& status, InputMode mode)
{
    const QString trimmed = status.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    switch (mode) {
    case InputMode::idle:
    case InputMode::voice:
        return QStringLiteral(L10N_MARK("正在听..."));
    case InputMode::translation:
        return QStringLiteral(L10N_MARK("翻译模式 · 正在听"));
    case InputMode::assistantVoice:
    case InputMode::assistantConversationVoice:
        return QStringLiteral(L10N_MARK("请讲"));
    case InputMode::screenshotVoice:
        return QStringLiteral(L10N_MARK("截图后继续说"));
    }
    return {};
}

QString accessibilityLabel(const QString& transcript, const QString& status, InputMode mode)
{
    const QString trimmed = transcript.trimmed();
    return trimmed.isEmpty() ? visibleStatusText(status, mode) : trimmed;
}

QString failureMessage(const VoiceHUDModel& model)
{
    return L10n::message(model.status());
}

} // namespace VoiceHUDLayout
