/*
 * Draws the voice HUD and places its controls. layoutGeometry derives each rectangle from the
 * model in nominal points; layoutContent applies them to the child widgets, and paintEvent draws
 * the backgrounds, waveform, warning sign and preview from the same rectangles. A model or
 * animation-preference change runs layoutContent, which ends with a repaint and the
 * onContentLayout callback. User input leaves through the Actions callbacks, and the view itself
 * does not write to the model.
 */
#include "hud/VoiceHUDView.h"

#include "configuration/L10n.h"
#include "hud/HudSymbols.h"
#include "hud/PanelActionControl.h"
#include "hud/ProcessingAnimationView.h"
#include "hud/VoiceHUDLayout.h"
#include "platform/linux/x11/X11WindowDesktops.h"

#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace {

using Phase = VoiceHUDModel::Phase;
constexpr double S = VoiceHUDLayout::scale;
// The tallest each bar gets, in nominal points; the largest value equals the 18-point height used
// in paintWaveform.
const double waveformProfile[] = {4, 5, 7, 10, 14, 18, 15, 11, 8, 6, 5, 4, 3};

QRectF scaled(const QRectF& r)
{
    return {r.x() * S, r.y() * S, r.width() * S, r.height() * S};
}

QFont hudFont(double size, QFont::Weight weight)
{
    return VoiceHUDLayout::font(size, weight);
}

// The last lines of `text` that fit, the start cut off, so the end stays visible.
QString headTruncated(const QString& text, const QFont& f, double width, int maxLines)
{
    const QFontMetricsF metrics(f);
    QString shown = text;
    // Drops one character more from the start on each turn and measures again, so a long text
    // costs one layout per dropped character. The first turn tries the whole text without an
    // ellipsis. If nothing fits, the last and shortest attempt is returned; an empty text skips
    // the loop and comes back empty. The 0.5 absorbs rounding in the measured height.
    for (int cut = 0; cut < text.size(); ++cut) {
        shown = cut == 0 ? text : QStringLiteral("…") + text.mid(cut);
        const QRectF needed = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, shown);
        if (needed.height() <= metrics.lineSpacing() * maxLines + 0.5)
            return shown;
    }
    return shown;
}

} // namespace

// Rectangles in nominal points from the view's top left corner; `scaled` turns them into pixels.
// Those that the current phase does not use stay empty, so callers check the phase or the flags
// before they apply one.
struct VoiceHUDView::Geometry {
    bool preview = false;
    bool compact = false;
    bool languageBar = false;
    QRectF bar;
    QRectF pill;
    QRectF actions;
    QRectF cancel;
    QRectF waveform;
    QRectF confirm;
    QRectF warning;
    QRectF dismiss;
    QRectF copy;
    QRectF previewText;
    double radius = 0;
};

VoiceHUDView::VoiceHUDView(VoiceHUDModel& model, ProcessingAnimationPreferences& animation,
                           const TranslationTargets& targets, const Clock& clock, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_animation(animation)
    , m_targets(targets)
    , m_clock(clock)
    , m_actions(std::move(actions))
    , m_waveTicks(new VisibleWindowTimer(this, [this] { update(); }))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Shared by the cancel button and the failure's close button: dismissing a failure takes the
    // same way out as cancelling. An unset callback makes the press do nothing.
    auto cancel = [this] {
        if (m_actions.cancel)
            m_actions.cancel();
    };
    m_cancel = new PanelActionControl(
        QStringLiteral("voiceHUD.cancel"), QStringLiteral(L10N_MARK("取消本次输入")), QString(), cancel, {},
        [](QPainter& p, const QRectF& r, bool, bool) {
            // The shorter side keeps the circle round in a box that rounding made uneven, and the
            // half-pixel inset keeps the one-pixel outline inside it.
            const double side = std::min(r.width(), r.height());
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.1f), 1));
            p.setBrush(QColor::fromRgbF(0.23f, 0.23f, 0.23f));
            p.drawEllipse(r.center(), side / 2 - 0.5, side / 2 - 0.5);
            HudSymbols::xMark(p, r, side * 0.32, side * 0.09, Qt::white);
        },
        this);
    m_confirm = new PanelActionControl(
        QStringLiteral("voiceHUD.confirm"), QStringLiteral(L10N_MARK("保存本次输入")), QString(),
        [this] {
            if (m_actions.confirm)
                m_actions.confirm();
        },
        {},
        [](QPainter& p, const QRectF& r, bool, bool) {
            const double side = std::min(r.width(), r.height());
            p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.1f), 1));
            p.setBrush(Qt::white);
            p.drawEllipse(r.center(), side / 2 - 0.5, side / 2 - 0.5);
            HudSymbols::checkmark(p, r, side * 0.4, side * 0.11, Qt::black);
        },
        this);
    m_dismiss = new PanelActionControl(
        QStringLiteral("voiceHUD.dismissFailure"), QStringLiteral(L10N_MARK("关闭语音错误提示")), QString(), cancel, {},
        [](QPainter& p, const QRectF& r, bool, bool) {
            HudSymbols::xMark(p, r, r.width() * 0.4, r.width() * 0.09, QColor::fromRgbF(1, 1, 1, 0.84f));
        },
        this);
    m_copy = new PanelActionControl(
        QStringLiteral("voiceHUD.copyText"), QStringLiteral(L10N_MARK("复制文字")), QString(),
        [this] {
            if (m_actions.copy)
                m_actions.copy();
        },
        {},
        [this](QPainter& p, const QRectF& r, bool pressed, bool) {
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.18f), 1));
            p.setBrush(pressed ? QColor::fromRgbF(0.32f, 0.32f, 0.34f) : QColor::fromRgbF(0.22f, 0.22f, 0.24f));
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
            p.setFont(hudFont(11, QFont::Medium));
            p.setPen(QColor::fromRgbF(1, 1, 1, 0.94f));
            // The caption is read while painting, so a new label needs a repaint; layoutContent
            // asks for it.
            p.drawText(r, Qt::AlignCenter, L10n::text(m_model.copyLabel()));
        },
        this);
    m_copy->hide();
    m_failureText = new QLabel(this);
    // Plain text, so a message that contains markup is shown as written.
    m_failureText->setTextFormat(Qt::PlainText);
    m_failureText->setWordWrap(true);
    m_failureText->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    // Must stay the font failureExtraHeight measures with, or the message wraps into a different
    // number of lines than the pill has room for.
    m_failureText->setFont(hudFont(11, QFont::Medium));
    m_failureText->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_failureText->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.92f));
    m_failureText->setPalette(palette);
    m_failureText->hide();
    m_noticeText = new QLabel(this);
    m_noticeText->setObjectName(QStringLiteral("voiceHUD.notice"));
    m_noticeText->setTextFormat(Qt::PlainText);
    m_noticeText->setWordWrap(true);
    m_noticeText->setAlignment(Qt::AlignCenter);
    m_noticeText->setFont(hudFont(11, QFont::Medium));
    m_noticeText->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_noticeText->setPalette(palette);
    m_noticeText->hide();
    m_menu = new QMenu(this);
    // Filled each time it opens, so the menu follows the model without listening for changes.
    connect(m_menu, &QMenu::aboutToShow, this, &VoiceHUDView::rebuildLanguageMenu);
    m_language = new PanelActionControl(
        QStringLiteral("voiceHUD.translationLanguage"), QStringLiteral(L10N_MARK("翻译为")), QString(),
        [this] { m_menu->popup(m_language->mapToGlobal(QPoint(0, m_language->height()))); }, {},
        [this](QPainter& p, const QRectF& r, bool, bool) {
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14f), 1));
            p.setBrush(QColor::fromRgbF(0.25f, 0.25f, 0.27f));
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10 * S * 0.9, 10 * S * 0.9);
            // The 4-point insets, the chevron's width and the 2 pixels before it are terms that
            // languageBarWidth adds up. With equal numbers on both sides the name has its room;
            // eliding is the fallback when it has not.
            const QRectF inner = r.adjusted(4 * S, 0, -4 * S, 0);
            const QRectF chevron(inner.right() - 12 * S * 0.9, inner.top(), 12 * S * 0.9, inner.height());
            p.setFont(hudFont(11 * 0.9, QFont::Medium));
            p.setPen(QColor::fromRgbF(1, 1, 1, 0.9f));
            const QString name = shownLanguageName();
            const QRectF textBox(inner.left(), inner.top(), chevron.left() - inner.left() - 2, inner.height());
            p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                       QFontMetricsF(p.font()).elidedText(name, Qt::ElideRight, textBox.width()));
            HudSymbols::chevronUpDown(p, chevron, 11 * S * 0.9, QColor::fromRgbF(1, 1, 1, 0.72f));
        },
        this);
    m_processing = new ProcessingAnimationView(clock, this);

    connect(&m_model, &VoiceHUDModel::changed, this, &VoiceHUDView::layoutContent);
    connect(&m_animation, &ProcessingAnimationPreferences::selectionChanged, this, &VoiceHUDView::layoutContent);
}

// Stored here and handed to the processing animation by the layout pass, so a change during
// processing takes effect at once.
void VoiceHUDView::setReduceMotion(bool reduce)
{
    if (m_reduceMotion == reduce)
        return;
    m_reduceMotion = reduce;
    layoutContent();
}

// Computed afresh on each call, with nothing cached, so painting and layout cannot disagree about
// the model's state. It repeats the steps of VoiceHUDLayout::contentSize, which sizes the content,
// and keeps the pill and single parts besides.
VoiceHUDView::Geometry VoiceHUDView::layoutGeometry() const
{
    Geometry g;
    const Phase phase = m_model.phase();
    const InputMode mode = m_model.mode();
    const bool translation = mode == InputMode::translation;
    g.preview = VoiceHUDLayout::showsStreamingPreview(m_model.translationFailed(), m_model.transcript());
    g.compact = VoiceHUDLayout::usesCompactControls(phase, mode, g.preview);
    const double failureExtra = VoiceHUDLayout::failureExtra(m_model);
    g.radius = VoiceHUDLayout::pillCornerRadius(g.compact, g.preview);
    const double barWidth = VoiceHUDLayout::languageBarWidth(L10n::text(QStringLiteral("翻译为")), shownLanguageName());
    QSizeF nominal = VoiceHUDLayout::nominalSize(phase, mode, m_model.transcript(), m_model.translationFailed(),
                                                 failureExtra, barWidth);
    QSizeF pill(VoiceHUDLayout::actionContainerWidth(phase, mode, g.preview),
                VoiceHUDLayout::pillHeight(phase, g.compact) + failureExtra);
    // Changes both sizes in place, so the pill's width and height may be read only after it.
    VoiceHUDLayout::fitNotice(VoiceHUDLayout::shownNotice(m_model), pill, nominal);
    const double pillWidth = pill.width();
    const double pillHeight = pill.height();

    double top = 0;
    g.languageBar = translation && (phase == Phase::priming || phase == Phase::listening);
    if (g.languageBar) {
        g.bar = QRectF((nominal.width() - barWidth) / 2, 0, barWidth, 30.6);
        // The bar and its gap push the pill down: 36.6 plus a 30-point pill makes the 66.6 that
        // nominalSize gives a listening translation.
        top = 30.6 + 6;
    }
    // The pill is its action row, and the preview below it when there is one; the rest of
    // the content's frame stays clear instead of showing as an empty band.
    g.pill = QRectF((nominal.width() - pillWidth) / 2, top, pillWidth,
                    g.preview ? std::max(pillHeight, nominal.height() - top) : pillHeight);
    g.actions = QRectF(g.pill.left(), g.pill.top(), pillWidth, pillHeight);

    // The row has to fit the pill's width. Compact: 20 + 8 + 34 + 8 + 20 = 90 in about 102.7
    // points. Regular: 28 + 15 + 56 + 15 + 28 = 142 in 154.
    const double spacing = g.compact ? 8 : 15;
    const double button = g.compact ? 20 : 28;
    const double wave = g.compact ? 34 : 56;
    const double cy = g.actions.center().y();
    if (phase == Phase::failed) {
        // Message, gap and close button: 258 points when compact and 265 otherwise, both inside
        // the 280-point failure pill.
        const double rowWidth = 226 + spacing + 24;
        const double x = g.actions.center().x() - rowWidth / 2;
        const bool copies = !m_model.copyLabel().isEmpty();
        const double copyRow = copies ? VoiceHUDLayout::copyRowHeight : 0;
        // Takes back what failureExtra added for the copy row. With a two-line message and a copy
        // button the pill is 42 + 26 = 68 high, the message gets 68 - 12 - 26 = 30, and the button
        // starts 2 points below it.
        g.warning = QRectF(x, g.actions.top() + 6, 226, pillHeight - 12 - copyRow);
        g.dismiss = QRectF(x + 226 + spacing, g.warning.center().y() - 12, 24, 24);
        if (copies) {
            // As wide as its caption needs in the interface language, under the message.
            const QFontMetricsF metrics(hudFont(11, QFont::Medium));
            // A caption of 60 pixels gives 50 + 24 = 74 points. The limit of 211 is the message's
            // own text width, so a long caption cannot run past it.
            const double width = std::min(226.0 - 15, std::ceil(metrics.horizontalAdvance(L10n::text(m_model.copyLabel())) / S) + 24);
            g.copy = QRectF(x + 15, g.warning.bottom() + 2, width, 22);
        }
    } else if (phase != Phase::processing) {
        const double rowWidth = button + spacing + wave + spacing + button;
        const double x = g.actions.center().x() - rowWidth / 2;
        g.cancel = QRectF(x, cy - button / 2, button, button);
        g.waveform = QRectF(x + button + spacing, cy - 8, wave, 16);
        g.confirm = QRectF(x + button + spacing + wave + spacing, cy - button / 2, button, button);
    }
    // The preview starts 5 points below the action row. In a failed translation 184 points high
    // with a 42-point row it gets 184 - 42 - 10 = 132; in the 104-point failure that leaves 52,
    // which is raised to 54.
    if (g.preview)
        g.previewText = QRectF(g.pill.left() + 12, g.actions.bottom() + 5, pillWidth - 24,
                               std::max(54.0, g.pill.bottom() - g.actions.bottom() - 10));
    return g;
}

QRectF VoiceHUDView::pillRect() const
{
    return scaled(layoutGeometry().pill);
}

// Brings each child widget in line with the model. It may run at any time and as often as needed,
// because visibility, texts and positions are set anew from the current state and nothing depends
// on the previous pass.
void VoiceHUDView::layoutContent()
{
    const Geometry g = layoutGeometry();
    const Phase phase = m_model.phase();
    const bool recording = phase == Phase::priming || phase == Phase::listening;

    // While priming, the button is already in its place but does not react yet.
    m_confirm->setEnabled(phase == Phase::listening);
    m_dismiss->setVisible(phase == Phase::failed);
    m_failureText->setVisible(phase == Phase::failed);
    m_copy->setVisible(phase == Phase::failed && !m_model.copyLabel().isEmpty());
    m_language->setVisible(g.languageBar);
    // Once the session has a translation language of its own, the choice is locked;
    // rebuildLanguageMenu applies the same rule to the menu.
    m_language->setEnabled(!m_model.sessionTranslationLanguage().has_value());
    // A notice covers the pill's own content until it goes.
    const QString notice = VoiceHUDLayout::shownNotice(m_model);
    const bool noticed = !notice.isEmpty();
    m_processing->setVisible(phase == Phase::processing && !noticed);
    m_noticeText->setVisible(noticed);
    if (noticed) {
        m_noticeText->setText(notice);
        m_noticeText->setAccessibleName(notice);
        m_noticeText->setAccessibleDescription(notice);
        // The 10 points at each side are the inset fitNotice reckoned with. toAlignedRect rounds
        // outwards, so the label does not end up narrower than the measured text and wrap once
        // more.
        m_noticeText->setGeometry(scaled(g.actions.adjusted(10, 0, -10, 0)).toAlignedRect());
        m_noticeText->raise();
    }
    m_cancel->setVisible(recording && !noticed);
    m_confirm->setVisible(recording && !noticed);
    // Placed even while a notice hides them, so they are in position when it goes. In other phases
    // these rectangles are empty and must not be applied.
    if (recording) {
        m_cancel->setGeometry(scaled(g.cancel).toRect());
        m_confirm->setGeometry(scaled(g.confirm).toRect());
    }
    if (phase == Phase::failed) {
        m_dismiss->setGeometry(scaled(g.dismiss).toRect());
        const QString message = VoiceHUDLayout::failureMessage(m_model);
        m_failureText->setText(message);
        m_failureText->setAccessibleName(message);
        m_failureText->setAccessibleDescription(message);
        const QRectF warning = scaled(g.warning);
        // The 15 points hold the 11-point warning sign and a 4-point gap. That leaves 226 - 15 =
        // 211, the failureTextWidth the message was measured in.
        m_failureText->setGeometry(warning.adjusted(15 * S, 0, 0, 0).toAlignedRect());
        // isVisibleTo answers whether the button would show along with the view. isVisible would
        // be false until the window is up, and the first layout would skip it.
        if (m_copy->isVisibleTo(this)) {
            m_copy->setGeometry(scaled(g.copy).toRect());
            m_copy->setAccessibleName(L10n::text(m_model.copyLabel()));
            m_copy->update();
        }
    }
    if (g.languageBar) {
        // Caption on the left, the menu's own pill filling the rest of the bar.
        const QFontMetricsF metrics(hudFont(11 * 0.9, QFont::Medium));
        const double caption = metrics.horizontalAdvance(L10n::text(QStringLiteral("翻译为"))) / S;
        const QRectF bar = g.bar.adjusted(6 * 0.9, 0, -6 * 0.9, 0);
        // Starts after the caption and its 4-point gap. The height of 23.4 points is centred in
        // the 30.6-point bar.
        const QRectF menu(bar.left() + caption + 4, bar.center().y() - 13 * 0.9, bar.width() - caption - 4, 26 * 0.9);
        m_language->setGeometry(scaled(menu).toRect());
        m_language->setToolTip(shownLanguageName());
    }
    if (phase == Phase::processing) {
        m_processing->setGeometry(scaled(g.actions).toRect());
        m_processing->configure(m_animation.selection(), m_model.processingStartedAt(), g.radius * S, m_reduceMotion);
    }
    m_cancel->setAccessibleName(L10n::text(QStringLiteral("取消本次输入")));
    // The waveform computes its shape from the time when it is painted, so it moves only if
    // something keeps asking for repaints. Outside the recording phases it is not drawn and the
    // ticks stop.
    if (recording)
        m_waveTicks->want(50);
    else
        m_waveTicks->stop();
    applyWindowShape(g);
    update();
    // Called last, so whoever listens finds the controls already placed and the mask set.
    if (onContentLayout)
        onContentLayout();
}

void VoiceHUDView::applyWindowShape(const Geometry& g)
{
    QWidget* top = window();
    // m_shapeWindow is settled in showEvent. When no shape is needed, a mask left from an earlier
    // showing is removed, since it would go on clipping the window.
    if (!m_shapeWindow) {
        if (!top->mask().isEmpty())
            top->clearMask();
        return;
    }
    // Without a compositing manager the see-through corners around the rounded shapes
    // would be black squares: the window keeps only the shapes themselves.
    QRegion shape = X11WindowDesktops::roundedShape(scaled(g.pill), g.radius * S);
    // The bar is a second shape with a clear gap before the pill; without this the mask would cut
    // it away. Its radius equals the one paintEvent draws.
    if (g.languageBar)
        shape += X11WindowDesktops::roundedShape(scaled(g.bar), 14 * S * 0.9);
    // A mask is given in the window's coordinates, so the view's own offset is added.
    top->setMask(shape.translated(mapTo(top, QPoint(0, 0))));
}

QString VoiceHUDView::shownLanguageName() const
{
    return L10n::text(m_targets.nameOf(m_model.translationLanguage()));
}

QString VoiceHUDView::waveformAccessibilityLabel() const
{
    // The mode prompts that visibleStatusText returns are catalogue texts, so they are put into
    // the interface language here.
    return L10n::text(VoiceHUDLayout::accessibilityLabel(m_model.transcript(), m_model.status(), m_model.mode()));
}

void VoiceHUDView::rebuildLanguageMenu()
{
    m_menu->clear();
    const QStringList listed = m_model.translationLanguages();
    for (const QString& id : listed) {
        QAction* action = m_menu->addAction(L10n::text(m_targets.nameOf(id)));
        action->setData(id);
        action->setCheckable(true);
        // The mark comes from the model, not from the click: the next opening shows a choice as
        // checked only if the model took it over.
        action->setChecked(id == m_model.translationLanguage());
        connect(action, &QAction::triggered, this, [this, id] {
            if (m_actions.chooseLanguage)
                m_actions.chooseLanguage(id);
        });
    }
    m_menu->addSeparator();
    QMenu* more = m_menu->addMenu(L10n::text(QStringLiteral("添加语言")));
    // The list can be extended only while it is shorter than the maximum. Languages already listed
    // are left out below.
    more->setEnabled(listed.size() < m_targets.maximumLanguages);
    const QStringList all = m_targets.allLanguages ? m_targets.allLanguages() : QStringList();
    for (const QString& id : all) {
        if (listed.contains(id))
            continue;
        QAction* action = more->addAction(L10n::text(m_targets.nameOf(id)));
        action->setData(id);
        // An added language uses the same callback as a listed one, so chooseLanguage must be
        // ready for an identifier that translationLanguages does not contain.
        connect(action, &QAction::triggered, this, [this, id] {
            if (m_actions.chooseLanguage)
                m_actions.chooseLanguage(id);
        });
    }
    m_menu->setEnabled(!m_model.sessionTranslationLanguage().has_value());
}

void VoiceHUDView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Asked at each showing and before the layout, because applyWindowShape, called from there,
    // depends on the answer.
    m_shapeWindow = X11WindowDesktops::compositingManagerMissing();
    layoutContent();
}

void VoiceHUDView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The rectangles follow the model and not the widget's size, so a resize only repeats the pass
    // and stretches nothing.
    layoutContent();
}

void VoiceHUDView::paintWaveform(QPainter& painter, const QRectF& box, double width) const
{
    const int n = int(std::size(waveformProfile));
    const double height = 18;
    // What the thirteen 2-point bars leave is shared among twelve gaps: (34 - 26) / 12 is about
    // 0.67 and (56 - 26) / 12 is 2.5. A width below 26 gives no gap instead of a negative one.
    const double gap = std::max((width - 2.0 * n) / (n - 1), 0.0);
    const double step = 2 + gap;
    const double x0 = box.center().x() - width / 2 + (width - (gap * (n - 1) + 2.0 * n)) * 0.5;
    const double top = box.center().y() - height / 2;
    const double t = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const double phase = t * 10.5;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < n; ++i) {
        // Swings between 0 and 1, a full turn in about 0.6 seconds. Each bar lags 0.62 radians
        // behind the one before, so the crest travels from left to right.
        const double level = 0.5 * std::sin(-0.62 * i + phase) + 0.5;
        // A bar moves between 28 and 100 percent of its profile: the tallest from about 5 to 18
        // points. The minimum of 3 keeps the low ones at the ends from vanishing.
        const double h = std::max((0.72 * level + 0.28) * waveformProfile[i], 3.0);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, float(0.68 + 0.32 * level)));
        painter.drawRoundedRect(scaled(QRectF(x0 + i * step, top + (height - h) * 0.5, 2, h)), S, S);
    }
}

void VoiceHUDView::paintEvent(QPaintEvent*)
{
    const Geometry g = layoutGeometry();
    const Phase phase = m_model.phase();
    const bool translation = m_model.mode() == InputMode::translation;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    if (g.languageBar) {
        const QRectF bar = scaled(g.bar);
        QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
        gradient.setColorAt(0, QColor::fromRgbF(0.14f, 0.14f, 0.15f));
        gradient.setColorAt(1, QColor::fromRgbF(0.07f, 0.08f, 0.12f));
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.1f), 1));
        painter.setBrush(gradient);
        painter.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 14 * S * 0.9, 14 * S * 0.9);
        painter.setFont(hudFont(11 * 0.9, QFont::Medium));
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.94f));
        painter.drawText(bar.adjusted(6 * S * 0.9, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         L10n::text(QStringLiteral("翻译为")));
    }

    // Plain processing draws no pill here, since the processing view fills the action row. A
    // notice hides that view and needs the background back.
    if (phase != Phase::processing || !m_model.notice().isEmpty()) {
        const QRectF pill = scaled(g.pill);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, translation ? 0.08f : 0.18f), 1));
        painter.setBrush(translation ? QColor::fromRgbF(0.05f, 0.05f, 0.06f) : QColor::fromRgbF(0.08f, 0.08f, 0.08f));
        // The compact radius is 36 pixels on a pill 36 pixels high; limited to half the shorter
        // side it becomes 18.
        const double radius = std::min(g.radius * S, std::min(pill.width(), pill.height()) / 2);
        painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

    if ((phase == Phase::priming || phase == Phase::listening) && m_model.notice().isEmpty())
        paintWaveform(painter, scaled(g.waveform), g.waveform.width());

    if (phase == Phase::failed) {
        const QRectF warning = scaled(g.warning);
        const double icon = 11 * S;
        HudSymbols::warningTriangle(painter, QRectF(warning.left(), warning.center().y() - icon / 2, icon, icon), icon,
                                    QColor::fromRgbF(1, 1, 1, 0.92f));
        // The message itself is the failure label's.
    }

    if (g.preview) {
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
        const double dividerY = g.actions.bottom() * S;
        painter.drawLine(QPointF(g.pill.left() * S, dividerY), QPointF(g.pill.right() * S, dividerY));
        // The same font and box width go into the fitting and the drawing, both with word wrap.
        // Otherwise the three lines headTruncated allowed could break differently, and the newest
        // words at the end would be lost.
        const QFont f = hudFont(13, QFont::Medium);
        const QRectF box = scaled(g.previewText);
        painter.setFont(f);
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.92f));
        painter.drawText(box, Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap,
                         headTruncated(m_model.transcript().trimmed(), f, box.width(), 3));
    }
}
