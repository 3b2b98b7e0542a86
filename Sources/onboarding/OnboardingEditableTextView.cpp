/*
 * Keeps a plain-text editor and a string owned elsewhere in step: edits go out through edited(),
 * and outside values come in through setBoundText(). Both the incoming path and the placeholder
 * depend on m_composing, which inputMethodEvent() refreshes on each input-method event. The
 * placeholder is painted over the viewport and is never part of the document, so toPlainText()
 * does not contain it.
 */
#include "onboarding/OnboardingEditableTextView.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "configuration/TextEditSync.h"

#include <QInputMethodEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

OnboardingEditableTextView::OnboardingEditableTextView(QWidget* parent, InterfaceLanguagePreferences* language)
    : QPlainTextEdit(parent)
{
    QFont face = font();
    face.setPixelSize(17);
    setFont(face);
    setFrameShape(QFrame::NoFrame);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(true);
    document()->setDocumentMargin(0);
    setViewportMargins(0, 8, 0, 8);
    setTabChangesFocus(false);
    // The placeholder can cover more lines than the edited block, so the whole viewport is
    // repainted when the text changes.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        viewport()->update();
        emit edited(toPlainText());
    });
    InterfaceLanguagePreferences& preferences = language ? *language : InterfaceLanguagePreferences::shared();
    connect(&preferences, &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &OnboardingEditableTextView::retranslate);
}

void OnboardingEditableTextView::setPlaceholderSource(const QString& source)
{
    m_placeholderSource = source;
    retranslate();
}

void OnboardingEditableTextView::retranslate()
{
    // An empty source skips the lookup and yields an empty placeholder, which showsPlaceholder()
    // treats as none.
    const QString translated = m_placeholderSource.isEmpty() ? QString() : L10n::text(m_placeholderSource);
    if (translated == m_placeholder)
        return;
    m_placeholder = translated;
    viewport()->update();
}

void OnboardingEditableTextView::setBoundText(const QString& text)
{
    if (TextEditSync::follow(*this, text, m_composing))
        viewport()->update();
}

bool OnboardingEditableTextView::showsPlaceholder() const
{
    // Preedit text is not in the document, so isEmpty() stays true during a first composition;
    // without the m_composing test the placeholder would be drawn under it.
    return document()->isEmpty() && !m_composing && !m_placeholder.isEmpty();
}

void OnboardingEditableTextView::inputMethodEvent(QInputMethodEvent* event)
{
    // Set before the base call, which may commit text and emit textChanged: a handler that calls
    // setBoundText() then already sees the composition as ended.
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
    viewport()->update();
}

void OnboardingEditableTextView::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (!showsPlaceholder())
        return;
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(QColor(60, 60, 67, 153));
    // Where the first typed character would go.
    const QRectF first = blockBoundingGeometry(document()->firstBlock()).translated(contentOffset());
    // Runs from the first block's corner to the viewport's right and bottom edges: with a left of
    // 0 and a width of 400, the placeholder wraps at 400.
    const QRectF area(first.left(), first.top(), viewport()->width() - first.left(), viewport()->height() - first.top());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_placeholder);
}
