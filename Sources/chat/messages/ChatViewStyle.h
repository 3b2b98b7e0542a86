#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

#include <optional>

class OverlayCopyButton;
class QLabel;
struct ChatViewServices;

// The look shared by the chat views: sizes in logical pixels, colours from the palette.
namespace ChatViewStyle {

QFont font(int pixelSize, QFont::Weight weight, bool monospaced = false);
// The palette's text colour at the given opacity.
QColor primary(const QWidget* widget, double opacity);
QColor secondary(const QWidget* widget, double opacity = 1.0);
QColor accent(const QWidget* widget, double opacity);
// A label that shows its text as typed: never markup, links never followed; selectable
// when asked, readable by assistive technology under its own text.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, bool selectable, QWidget* parent = nullptr);
void setPlainText(QLabel* label, const QString& text);
// The "复制成品" button under an answer, for its one finished text.
OverlayCopyButton* deliverableCopyButton(const ChatViewServices& services);
// Shows the button with the answer's finished text, or hides it: an answer with copyable
// blocks, or without one finished text, has none. Both decided on the untranslated answer.
void showDeliverable(OverlayCopyButton* button, const std::optional<QString>& answer);

} // namespace ChatViewStyle
