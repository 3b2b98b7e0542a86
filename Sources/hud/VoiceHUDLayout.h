#pragma once

#include "hud/VoiceHUDModel.h"

#include <QFont>
#include <QSizeF>

// The HUD's geometry rules, shared by the panel sizing and the view so both agree.
// Lengths are nominal points; the view draws everything scaled by `scale`.
namespace VoiceHUDLayout {

inline constexpr double scale = 1.2;
inline constexpr double compactWidth = 308.0 / 3.0;

// voice, assistantVoice and assistantConversationVoice.
bool isVoiceLike(InputMode mode);
// The transcript is drawn only below a failed translation.
bool showsStreamingPreview(bool translationFailed, const QString& transcript);
bool usesCompactControls(VoiceHUDModel::Phase phase, InputMode mode, bool showsPreview);
double actionContainerWidth(VoiceHUDModel::Phase phase, InputMode mode, bool showsPreview);
double pillHeight(VoiceHUDModel::Phase phase, bool compact);
double pillCornerRadius(bool compact, bool showsPreview);

// A HUD font of `size` nominal points, scaled.
QFont font(double size, QFont::Weight weight);
// The failure message wraps in this nominal width, in `font(11, Medium)`; the pill holds
// two lines of it and grows by `failureExtraHeight` for the lines beyond.
inline constexpr double failureTextWidth = 226 - 11 - 4;
double failureExtraHeight(const QString& shownMessage);
// The row under the message that holds the copy button, when the model has one.
inline constexpr double copyRowHeight = 26;
// What the failed phase adds to the pill: the message's lines beyond two and the copy row.
double failureExtra(const VoiceHUDModel& model);

// The language bar over a listening translation: 126 points, or as wide as the caption and
// the whole name of the chosen target need in `font(11 * 0.9, Medium)`.
inline constexpr double languageBarBaseWidth = 126;
double languageBarWidth(const QString& caption, const QString& name);

// The notice as the user reads it over the pill, in the interface language; empty when
// none covers it (a failure shows its own message instead).
QString shownNotice(const VoiceHUDModel& model);
// A notice covers the pill: the pill grows to hold it on one line, up to
// `noticeMaximumWidth`, then in as many lines as it wraps into; the content grows alike.
inline constexpr double noticeMaximumWidth = 300;
void fitNotice(const QString& shownNotice, QSizeF& pill, QSizeF& content);

// Width × height of the whole content, before the scale; `failureExtra` is added in the
// failed phase, the language bar's width counts while a translation listens.
QSizeF nominalSize(VoiceHUDModel::Phase phase, InputMode mode, const QString& transcript, bool translationFailed,
                   double failureExtra = 0, double languageBar = languageBarBaseWidth);
// The panel's content size: the nominal size scaled.
QSizeF contentSize(VoiceHUDModel::Phase phase, InputMode mode, const QString& transcript, bool translationFailed,
                   double failureExtra = 0, double languageBar = languageBarBaseWidth);
// Sized for the model, its failure message and the shown name of its target included.
QSizeF contentSize(const VoiceHUDModel& model, const QString& languageName = {});

// The status line, or the mode's own prompt when it is blank.
QString visibleStatusText(const QString& status, InputMode mode);
QString accessibilityLabel(const QString& transcript, const QString& status, InputMode mode);
// The failure message as the user reads it: the status in the interface language.
QString failureMessage(const VoiceHUDModel& model);

} // namespace VoiceHUDLayout
