/*
 * Walks the visible widgets below a root and reports, as readable lines, text that does not fit
 * and characters that no font can draw. Both entry points, `layoutFaults` and `missingGlyphs`,
 * take their widgets from `shownWidgets` and name each faulty one through `describe`. The first
 * sends a widget to the audit for its type, which compares the width its text needs with the width
 * the widget or its style leaves for it. The second collects the widget's texts and tests them
 * character by character with `drawable`, whose answers are cached for the life of the process. An
 * empty list means no fault was found, which is also the result for a root that is not shown.
 */
#include "support/LayoutAudit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QGlyphRun>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

namespace {

// Pixels of overrun tolerated, so that rounding in font and style metrics is no fault: with a room
// of 100, a need of 101 passes and 102 is reported.
constexpr int slack = 1;

QString describe(const QWidget* widget)
{
    // Built from the widget outwards and prepended, so it reads from the window inwards, as in
    // "QDialog/QFrame#box/QLabel". It ends at the nearest window: the parent a dialog was opened
    // from is left out.
    QStringList chain;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QString part = QString::fromLatin1(w->metaObject()->className());
        if (!w->objectName().isEmpty())
            part += QLatin1Char('#') + w->objectName();
        chain.prepend(part);
        if (w->isWindow())
            break;
    }
    return chain.join(QLatin1Char('/'));
}

bool isVisibleLeafOfOurs(const QWidget* widget)
{
    // A leading Q is taken to mean one of Qt's own classes. A subclass without Q_OBJECT reports
    // the name of its nearest base that has the macro, so one derived directly from QWidget counts
    // as Qt's here.
    const char* name = widget->metaObject()->className();
    if (name[0] == 'Q')
        return false;
    // Hidden child widgets count too, while layouts, timers and other plain objects do not.
    for (const QObject* child : widget->children()) {
        if (child->isWidgetType())
            return false;
    }
    return true;
}

// A text cut to fit may end in an ellipsis when the tooltip and the accessible name hold
// it whole.
bool elidedWithWholeText(const QWidget* widget, const QString& shown)
{
    // For "Save chan…" the tooltip must begin with "Save chan" and be at least as long as the
    // shown text, and the accessible name must equal the tooltip. An ellipsis in the middle of a
    // text is not accepted.
    if (!shown.endsWith(QChar(0x2026)))
        return false;
    const QString whole = widget->toolTip();
    return whole.startsWith(shown.chopped(1)) && whole.size() >= shown.size() && widget->accessibleName() == whole;
}

bool isRichText(const QLabel* label)
{
    // Under AutoText the label decides from the text itself; the same Qt function is asked here,
    // so the measurement follows what the label draws.
    return label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

QString shownText(const QLabel* label)
{
    if (!isRichText(label))
        return label->text();
    // Going through a document drops the tags and decodes the entities, so that messages and the
    // glyph check see the drawn characters instead of the markup.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The size the label's text needs within its width.
QSize neededSize(const QLabel* label, const QRect& room)
{
    if (isRichText(label)) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        // A document has a margin of its own by default, which would be added to the needed width.
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        if (label->wordWrap())
            document.setTextWidth(room.width());
        const QSizeF size(label->wordWrap() ? document.size().width() : document.idealWidth(), document.size().height());
        return size.toSize();
    }
    const QFontMetrics metrics(label->font());
    // The huge height leaves width as the only limit. Lines break between words only, so a single
    // word wider than the room makes the result wider than the room, and that is how a wrapped
    // label can still be found cut.
    if (label->wordWrap())
        return metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap | Qt::TextExpandTabs, label->text()).size();
    return metrics.size(Qt::TextExpandTabs, label->text());
}

void auditLabel(const QLabel* label, QStringList& faults)
{
    if (label->text().isEmpty())
        return;
    // The contents rectangle already excludes the frame, but the label's own margin has to be
    // taken off separately: 100 pixels with a margin of 4 leave 92.
    QRect room = label->contentsRect();
    const int margin = label->margin();
    room.adjust(margin, margin, -margin, -margin);
    const QSize needed = neededSize(label, room);
    // Widths only: a label's height may still be growing in an animation.
    const bool cut = needed.width() > room.width() + slack;
    if (cut && !elidedWithWholeText(label, label->text()))
        faults.append(QStringLiteral("text cut (needs %1×%2, has %3×%4): \"%5\" in %6")
                          .arg(needed.width()).arg(needed.height()).arg(room.width()).arg(room.height())
                          .arg(shownText(label), describe(label)));
}

void auditButton(const QAbstractButton* button, QStringList& faults)
{
    if (button->text().isEmpty())
        return;
    int needed = 0;
    int room = button->width();
    // The comparison is by exact class name, so a subclass with its own meta-object takes the size
    // hint branch below.
    if (qstrcmp(button->metaObject()->className(), "QPushButton") == 0) {
        // The style's own minimum width is no cut: measure the label against its room.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        // An icon takes its width plus a gap of 4 pixels: a 16 pixel icon adds 20 to the text.
        needed = button->fontMetrics().horizontalAdvance(button->text())
            + (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
    } else {
        // For check boxes, tool buttons and the like the size hint includes the indicator and
        // padding, so it is held against the full width set above.
        needed = button->sizeHint().width();
    }
    if (needed > room + slack && !elidedWithWholeText(button, button->text()))
        faults.append(QStringLiteral("button text cut (needs %1, has %2): \"%3\" in %4")
                          .arg(needed).arg(room).arg(button->text(), describe(button)));
}

void auditComboBox(const QComboBox* combo, QStringList& faults)
{
    // Every item is shown in the box once chosen: each must fit.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    // The style's edit field rectangle can depend on these options, so they must mirror the real
    // box before it is asked.
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.rect = combo->rect();
    // The style draws the label a pixel inside the edit field on each side.
    const int room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width() - 2;
    for (int i = 0; i < combo->count(); ++i) {
        const QString text = combo->itemText(i);
        const int needed = combo->fontMetrics().horizontalAdvance(text);
        if (needed > room + slack)
            faults.append(QStringLiteral("combo box item cut (needs %1, has %2): \"%3\" in %4")
                              .arg(needed).arg(room).arg(text, describe(combo)));
    }
}

void auditPlaceholder(const QWidget* widget, const QString& placeholder, int room, QStringList& faults)
{
    if (placeholder.isEmpty())
        return;
    const int needed = widget->fontMetrics().horizontalAdvance(placeholder);
    // A placeholder that is too long is accepted if the tooltip repeats it exactly.
    if (needed > room + slack && widget->toolTip() != placeholder)
        faults.append(QStringLiteral("placeholder cut (needs %1, has %2): \"%3\" in %4")
                          .arg(needed).arg(room).arg(placeholder, describe(widget)));
}

void auditLineEdit(const QLineEdit* edit, QStringList& faults)
{
    // The placeholder shows only while the field is empty, and typed text that is too long
    // scrolls, so a filled field has nothing to check.
    if (!edit->text().isEmpty())
        return;
    const QMargins margins = edit->textMargins();
    // The frame and the style's inner margin take a few pixels on each side.
    const int room = edit->contentsRect().width() - margins.left() - margins.right() - 4;
    auditPlaceholder(edit, edit->placeholderText(), room, faults);
}

// Returns everything the widget may show, including combo box items not chosen and a placeholder
// currently hidden by text. Other types give an empty list, so text that a custom widget paints
// itself is not checked for glyphs.
QStringList shownTexts(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return {shownText(label)};
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return {button->text()};
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        return items;
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return {edit->text(), edit->placeholderText()};
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        return {edit->toPlainText(), edit->placeholderText()};
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget))
        return {edit->toPlainText(), edit->placeholderText()};
    return {};
}

bool needsNoGlyph(char32_t c)
{
    // `drawable` lays out one character alone, where spaces, controls, joiners such as U+200D,
    // combining marks and variation selectors have no glyph of their own to expect.
    const QChar::Category category = QChar::category(c);
    return QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Other_Format
        || category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || (c >= 0xFE00 && c <= 0xFE0F);
}

// Whether some installed font draws the character: the font itself or a fallback.
bool drawable(const QFont& font, char32_t c)
{
    // Keyed by font and code point, since the same letters recur in many widgets. Entries are
    // never dropped, so a font added after a character was looked up does not change its answer.
    // There is no lock: call it from the GUI thread only.
    static QHash<QString, bool> known;
    const QString key = font.key() + QLatin1Char('|') + QString::number(c);
    if (const auto it = known.constFind(key); it != known.cend())
        return *it;
    // A text layout applies Qt's font fallback, which asking the font's own metrics would not do.
    QTextLayout layout(QString::fromUcs4(&c, 1), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    bool found = !runs.isEmpty();
    for (const QGlyphRun& run : runs) {
        // Glyph index 0 is a font's "missing" glyph, so one such index in any run makes the
        // character undrawable.
        for (const quint32 glyph : run.glyphIndexes())
            found = found && glyph != 0;
    }
    known.insert(key, found);
    return found;
}

QList<QWidget*> shownWidgets(const QWidget& root)
{
    QList<QWidget*> shown;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        // A widget is visible only if its ancestors are too, so the root has to be shown before an
        // audit. The root itself is not in the list, and neither are child windows, though widgets
        // inside an open one are.
        if (widget->isVisible() && !widget->isWindow() && widget->width() > 0 && widget->height() > 0)
            shown.append(widget);
    }
    return shown;
}

} // namespace

QStringList layoutFaults(const QWidget& root)
{
    QStringList faults;
    for (QWidget* widget : shownWidgets(root)) {
        if (const auto* area = qobject_cast<QAbstractScrollArea*>(widget); area && area->horizontalScrollBar()->isVisible())
            faults.append(QStringLiteral("horizontal scroll bar: %1").arg(describe(area)));
        const QWidget* parent = widget->parentWidget();
        // Widgets in an item view's viewport are exempt, as they move with the scrolled content.
        // Otherwise, `right()` being x + width - 1, a child at x 0 in a parent 200 wide may be 201
        // wide, and 202 is a fault.
        if (parent && !qobject_cast<const QAbstractItemView*>(parent->parentWidget())
            && (widget->x() < -slack || widget->geometry().right() > parent->width() - 1 + slack))
            faults.append(QStringLiteral("past its parent's edge (x %1, width %2, parent width %3): %4")
                              .arg(widget->x()).arg(widget->width()).arg(parent->width()).arg(describe(widget)));
        // The first matching type decides. The last case covers the program's own childless
        // widgets, for which the size hint is the one measure available; a plain QWidget's hint is
        // invalid and so skipped.
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            auditLabel(label, faults);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            auditButton(button, faults);
        else if (const auto* combo = qobject_cast<const QComboBox*>(widget))
            auditComboBox(combo, faults);
        else if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
            auditLineEdit(edit, faults);
        else if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget); edit && edit->toPlainText().isEmpty())
            auditPlaceholder(edit, edit->placeholderText(), edit->viewport()->width() - 8, faults);
        else if (isVisibleLeafOfOurs(widget) && widget->sizeHint().isValid()
                 && widget->width() + slack < widget->sizeHint().width())
            faults.append(QStringLiteral("narrower than its content (needs %1, has %2): %3")
                              .arg(widget->sizeHint().width()).arg(widget->width()).arg(describe(widget)));
    }
    return faults;
}

QStringList missingGlyphs(const QWidget& root)
{
    QStringList faults;
    for (QWidget* widget : shownWidgets(root)) {
        QString missing;
        for (const QString& text : shownTexts(widget)) {
            // Split into code points, so a character outside the basic plane is tested whole and
            // not as two surrogates.
            for (const char32_t c : text.toUcs4()) {
                // The last test lists each character once per widget, however often it occurs.
                if (!needsNoGlyph(c) && !drawable(widget->font(), c) && !missing.contains(QString::fromUcs4(&c, 1)))
                    missing += QString::fromUcs4(&c, 1);
            }
        }
        if (!missing.isEmpty()) {
            QStringList codes;
            // Padded to four hex digits: é gives "U+00E9", while a longer code such as "U+1F600"
            // keeps its five.
            for (const char32_t c : missing.toUcs4())
                codes.append(QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper());
            faults.append(QStringLiteral("no font draws %1 (%2) in %3").arg(missing, codes.join(QLatin1Char(' ')), describe(widget)));
        }
    }
    return faults;
}
