/*
 * A plain text editor that mirrors a draft held elsewhere. Draft and focus token arrive through
 * synchronize, while submits, pastes, presses and focus changes leave as signals. The composition
 * flag set in inputMethodEvent is shared state: it stops Return from submitting, hides the
 * placeholder and is handed to the text sync. A changed token also queues one focus attempt for
 * the next event loop turn. Caret width follows the activation of the window, not keyboard focus.
 */
#include "chat/panel/ChatComposerTextEdit.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "configuration/TextEditSync.h"
#include "diagnostics/AppLogger.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTimer>

namespace {

// Counts user-perceived characters instead of UTF-16 units: "e" followed by a combining accent has
// size 2 but counts as 1. The finder starts at 0 and returns -1 past the end, which ends the loop,
// so an empty text gives 0.
qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

ChatComposerTextEdit::ChatComposerTextEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("chatComposer"));
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    viewport()->setAutoFillBackground(false);
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    setFont(font);
    // The document adds its own margin inside the viewport, so it is subtracted here: with Qt's
    // default of 4 the side margins become 4 and the text still starts 8 from the edge.
    setViewportMargins(8 - int(document()->documentMargin()), 3, 8 - int(document()->documentMargin()), 3);
    // Translates again from the stored source text, since the translated string could not be
    // turned into another language.
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            [this] { setPlaceholder(m_placeholderSource); });
    updateCaretVisibility();
}

ChatComposerTextEdit* ChatComposerTextEdit::find(QWidget* root)
{
    if (!root)
        return nullptr;
    if (auto* composer = qobject_cast<ChatComposerTextEdit*>(root))
        return composer;
    return root->findChild<ChatComposerTextEdit*>();
}

void ChatComposerTextEdit::log(const QString& line) const
{
    AppLogger& logger = m_logger ? *m_logger : AppLogger::shared();
    logger.log([&] { return line; });
}

// The source is stored even when its translation is unchanged, because the language handler reads
// it later. Only a changed translation causes a repaint.
void ChatComposerTextEdit::setPlaceholder(const QString& source)
{
    m_placeholderSource = source;
    const QString translated = L10n::text(source);
    setAccessibleDescription(translated);
    if (translated == m_placeholder)
        return;
    m_placeholder = translated;
    viewport()->update();
}

void ChatComposerTextEdit::synchronize(const QString& draft, int focusToken)
{
    // No token has been seen before the first call, so that call counts as a change even when the
    // token is 0.
    const bool tokenChanged = !m_lastFocusToken || *m_lastFocusToken != focusToken;
    m_currentFocusToken = focusToken;
    const QString current = toPlainText();
    if (current != draft) {
        if (const auto replaced = TextEditSync::follow(*this, draft, m_hasPreedit, tokenChanged)) {
            log(QStringLiteral("aiChatPanel composerTextSync previousLength=%1 updatedLength=%2 previousSelection=%3,%4 "
                               "finalSelection=%5 focusTokenChanged=%6")
                    .arg(current.size())
                    .arg(draft.size())
                    .arg(replaced->selectionStart)
                    .arg(replaced->selectionEnd - replaced->selectionStart)
                    .arg(replaced->caret)
                    .arg(boolText(tokenChanged)));
            viewport()->update();
        } else {
            // Reached when the sync returns no replacement. These lengths are graphemes, while the
            // message above reports UTF-16 sizes.
            log(QStringLiteral("aiChatPanel composerTextSync skippedMarkedText viewLength=%1 draftLength=%2")
                    .arg(graphemeCount(current))
                    .arg(graphemeCount(draft)));
        }
    }
    if (!tokenChanged)
        return;
    // Recorded when the attempt is queued, not when it succeeds, so repeated calls with this token
    // queue nothing more.
    m_lastFocusToken = focusToken;
    // After the update that carried the token, when the panel may have become active.
    QPointer<ChatComposerTextEdit> self(this);
    QTimer::singleShot(0, this, [self, focusToken] {
        if (self)
            self->applyFocusAttempt(focusToken);
    });
}

// Drops an attempt that a newer token has overtaken: if tokens 4 and 5 arrive in the same turn,
// the attempt for 4 finds 5 as current and returns, and only the one for 5 goes on.
void ChatComposerTextEdit::applyFocusAttempt(int token)
{
    // Not retried: only a further token value tries again.
    if (!window() || m_currentFocusToken != token)
        return;
    if (canRestoreFocus && !canRestoreFocus())
        return;
    if (!window()->isActiveWindow())
        return;
    setFocus(Qt::OtherFocusReason);
    ensureCursorVisible();
}

void ChatComposerTextEdit::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Only Shift is tested, so Return with Ctrl still submits. With Shift, or during a
    // composition, the key goes on to the base class.
    if (enter && !event->modifiers().testFlag(Qt::ShiftModifier) && !m_hasPreedit) {
        event->accept();
        emit submitted();
        return;
    }
    // Consumed here, so the base class inserts nothing; the receiver of the signal has to do the
    // paste.
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        emit pasteRequested();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatComposerTextEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Set before the base class runs, so that code triggered by its text changes already sees the
    // new composition state.
    m_hasPreedit = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
    // The document can stay empty while a composition starts or ends, yet the placeholder must
    // vanish or return, so a repaint is requested explicitly.
    viewport()->update();
}

void ChatComposerTextEdit::mousePressEvent(QMouseEvent* event)
{
    emit pressed();
    QPlainTextEdit::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    const QWidget* responder = window() ? window()->focusWidget() : nullptr;
    log(QStringLiteral("aiChatPanel composerFirstResponder mouseDown accepted=%1 responder=%2")
            .arg(boolText(hasFocus()),
                 responder ? QString::fromLatin1(responder->metaObject()->className()) : QStringLiteral("nil")));
}

void ChatComposerTextEdit::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    updateCaretVisibility();
    // Gaining focus inside an inactive window reports false, since typing does not reach it yet.
    emit focusChanged(window() && window()->isActiveWindow());
}

void ChatComposerTextEdit::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    emit focusChanged(false);
}

void ChatComposerTextEdit::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        updateCaretVisibility();
}

void ChatComposerTextEdit::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    updateCaretVisibility();
}

void ChatComposerTextEdit::updateCaretVisibility()
{
    // The composer may keep the focus of an inactive panel: no caret then.
    const bool active = window() && window()->isActiveWindow();
    // Width 0 hides the caret without giving up focus, so it can return as soon as the window is
    // activated.
    setCursorWidth(active ? 1 : 0);
}

void ChatComposerTextEdit::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    // Ours rather than Qt's, which also shows while a composition is being typed.
    if (m_hasPreedit || m_placeholder.isEmpty() || !document()->isEmpty())
        return;
    QPainter painter(viewport());
    QFont font = this->font();
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(palette().placeholderText().color());
    // Placed from the first block's geometry and the scroll offset, so that the placeholder
    // follows the layout of real text.
    const QRectF block = blockBoundingGeometry(document()->firstBlock()).translated(contentOffset());
    const qreal margin = document()->documentMargin();
    const QRectF area = QRectF(viewport()->rect()).adjusted(block.left() + margin, block.top() + margin, -margin, 0);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_placeholder);
}
