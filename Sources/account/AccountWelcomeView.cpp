/*
 * Builds and paints a welcome page: a card of limited width, centred in a scroll area over a
 * gradient background. The constructor creates the widgets once; later changes only set texts,
 * visibility and colours. `setState` and `setLoginPage` store the raw values they are given and
 * end in `retranslate`, which derives the wording from those fields, so a language change can run
 * it again without new input. `applyAppearance` does the same for colours taken from the palette.
 * Requests leave through the two signals; a click does not touch the busy or restoring flags,
 * which change only with the next `setState`.
 */
#include "account/AccountWelcomeView.h"

#include "account/AccountLoginButton.h"
#include "account/AccountStyle.h"
#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "platform/ApplicationBundle.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

// The brand colours of the welcome page.
using AccountStyle::brandBlue;
const QColor brandCyan = QColor::fromRgbF(0.03f, 0.77f, 0.82f);
const QColor brandCoral = QColor::fromRgbF(1.0f, 0.49f, 0.31f);
const QColor brandViolet = QColor::fromRgbF(0.55f, 0.39f, 0.98f);

constexpr int logoSize = 84;

using AccountStyle::withAlpha;

// The logo image, loaded once per process; none when the resources have no artwork.
const QPixmap& logoImage()
{
    // The image loads on the first call, which comes from a widget, because a QPixmap needs a
    // running QGuiApplication. A failed load is remembered too: the null pixmap then stays for the
    // life of the process.
    static const QPixmap image = [] {
        const QString path = ApplicationBundle::main().resourcePath(QStringLiteral("VocariLogoColor.png"));
        return path.isEmpty() ? QPixmap() : QPixmap(path);
    }();
    return image;
}

// Stand-in for the logo: a waveform glyph in the text colour.
QPixmap waveformGlyph(const QColor& color, qreal ratio)
{
    // The pixmap is sized in device pixels but drawn in logical ones: at ratio 2 it is 168 pixels
    // wide, and the ratio set on it before the painter starts lets the code below still draw in 0
    // to 84.
    QPixmap pixmap(QSize(logoSize, logoSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 6, Qt::SolidLine, Qt::RoundCap));
    const double heights[] = {18, 38, 58, 30, 48, 22};
    // Six bars leave seven equal gaps: 84 / 7 = 12, so the bars stand at x = 12, 24 and so on to
    // 72. Each is centred on y = 42; the first, 18 high, runs from 33 to 51, and its round caps
    // add 3 at either end.
    const double step = logoSize / 7.0;
    for (int i = 0; i < 6; ++i) {
        const double x = step * (i + 1);
        painter.drawLine(QPointF(x, logoSize / 2.0 - heights[i] / 2), QPointF(x, logoSize / 2.0 + heights[i] / 2));
    }
    return pixmap;
}

// Draws a padlock whose measures are fractions of `size`. At 12 the line is 1.33 wide and the body
// is 7.68 by 5.28 with its top at y = 6.
QPixmap lockGlyph(const QColor& color, int size, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, size / 9.0));
    const double w = size * 0.64, h = size * 0.44;
    const QRectF body((size - w) / 2, size - h - size * 0.06, w, h);
    // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock, so 0 to 180
    // * 16 is the upper half of the ellipse: the shackle.
    painter.drawArc(QRectF(size * 0.32, size * 0.1, size * 0.36, size * 0.6), 0, 180 * 16);
    painter.setBrush(color);
    painter.drawRoundedRect(body, size / 10.0, size / 10.0);
    return pixmap;
}

// A widget instead of layout spacing, because `setState` hides some gaps together with the row
// they belong to, and a hidden widget takes no room in a layout. It has no parent until a layout
// takes it in.
QWidget* gap(int height)
{
    auto* spacer = new QWidget;
    spacer->setFixedHeight(height);
    return spacer;
}

// The white (or dark) rounded card with its gradient border.
class WelcomeCard final : public QWidget {
public:
    // The layout later moves the card under the scrolled page, so its parent is no longer the
    // view; `m_view` keeps the way to `isDark()`. The view remains an ancestor and is not owned
    // here.
    explicit WelcomeCard(AccountWelcomeView* view)
        : QWidget(view)
        , m_view(view)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards puts the one-pixel border on pixel centres, so it is not cut off at
        // the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, 26, 26);
        painter.fillPath(shape, m_view->isDark() ? QColor::fromRgbF(0.16f, 0.17f, 0.19f) : QColor(Qt::white));
        QLinearGradient border(box.topLeft(), box.bottomRight());
        border.setColorAt(0, withAlpha(brandCyan, 0.16));
        border.setColorAt(0.5, withAlpha(brandBlue, 0.16));
        border.setColorAt(1, withAlpha(brandCoral, 0.16));
        painter.setPen(QPen(QBrush(border), 1));
        painter.drawPath(shape);
    }

private:
    AccountWelcomeView* m_view;
};

} // namespace

AccountWelcomeView::AccountWelcomeView(QWidget* parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The page takes the viewport's width, so texts wrap to it and only the height can overflow
    // and scroll.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);

    auto* page = new QWidget;
    // `setWidget` switches the page's autoFillBackground on, so the call that switches it off has
    // to come after it.
    m_scroll->setWidget(page);
    // Both would hide the page's background behind the card.
    page->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(28, 28, 28, 28);
    pageLayout->addStretch(1);

    m_card = new WelcomeCard(this);
    m_card->setObjectName(QStringLiteral("welcomeCard"));
    m_card->setMaximumWidth(440);
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 14);
    m_card->setGraphicsEffect(shadow);
    // The card has the only stretch factor, so it takes the width first, up to its maximum. A page
    // 600 wide leaves 544 inside the margins: the card gets 440 and the two sides get the rest.
    auto* centred = new QHBoxLayout;
    centred->addStretch(0);
    centred->addWidget(m_card, 1);
    centred->addStretch(0);
    pageLayout->addLayout(centred);
    pageLayout->addStretch(1);

    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(36, 40, 36, 40);
    card->setSpacing(0);
    // Keeps the card at least as large as its contents need, so a low window scrolls instead of
    // squeezing the rows into each other.
    card->setSizeConstraint(QLayout::SetMinimumSize);

    m_logo = new QLabel;
    m_logo->setTextFormat(Qt::PlainText);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setFixedSize(logoSize, logoSize);
    m_logo->setAlignment(Qt::AlignCenter);
    card->addWidget(m_logo, 0, Qt::AlignHCenter);
    card->addWidget(gap(24));

    // Plain text matters for wording that is passed in, such as the feedback: a "<b>" in it is
    // shown as typed and not read as markup.
    auto label = [](const char* name, int pixelSize, QFont::Weight weight) {
        auto* l = new QLabel;
        l->setTextFormat(Qt::PlainText);
        l->setObjectName(QString::fromLatin1(name));
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        QFont font = l->font();
        font.setPixelSize(pixelSize);
        font.setWeight(weight);
        l->setFont(font);
        return l;
    };
    m_title = label("titleLabel", 28, QFont::Bold);
    card->addWidget(m_title);
    card->addWidget(gap(10));
    m_tagline = label("taglineLabel", 16, QFont::Normal);
    card->addWidget(m_tagline);
    card->addWidget(gap(32));

    m_button = new AccountLoginButton;
    m_button->setObjectName(QStringLiteral("signInButton"));
    connect(m_button, &QAbstractButton::clicked, this, &AccountWelcomeView::loginRequested);
    card->addWidget(m_button);
    card->addWidget(gap(10));

    auto* noteRow = new QHBoxLayout;
    noteRow->setSpacing(4);
    noteRow->addStretch(1);
    m_noteIcon = new QLabel;
    m_noteIcon->setTextFormat(Qt::PlainText);
    noteRow->addWidget(m_noteIcon);
    m_note = label("noteLabel", 12, QFont::Normal);
    // Undoes the wrapping set by `label`, so the note asks for its full one-line width and the
    // stretches can centre it together with its icon.
    m_note->setWordWrap(false);
    noteRow->addWidget(m_note);
    noteRow->addStretch(1);
    card->addLayout(noteRow);

    m_feedbackGap = gap(22);
    card->addWidget(m_feedbackGap);
    m_feedbackLabel = label("feedbackLabel", 13, QFont::Normal);
    m_feedbackLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_feedbackLabel->setTextFormat(Qt::PlainText);
    card->addWidget(m_feedbackLabel);

    // The sign-in page, for when the opener started but no browser showed it.
    m_pageBox = new QWidget;
    m_pageBox->setObjectName(QStringLiteral("loginPageBox"));
    auto* pageBoxLayout = new QVBoxLayout(m_pageBox);
    pageBoxLayout->setContentsMargins(0, 14, 0, 0);
    pageBoxLayout->setSpacing(6);
    m_pageHint = label("loginPageHint", 12, QFont::Normal);
    pageBoxLayout->addWidget(m_pageHint);
    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(8);
    m_pageAddress = new QLineEdit;
    m_pageAddress->setObjectName(QStringLiteral("loginPageAddress"));
    m_pageAddress->setReadOnly(true);
    addressRow->addWidget(m_pageAddress, 1);
    m_copyPage = new FeedbackButton(QString(), FeedbackButton::Appearance::bordered);
    m_copyPage->setObjectName(QStringLiteral("copyLoginPageButton"));
    connect(m_copyPage, &QAbstractButton::clicked, this, [this] {
        // Copies the stored address, not the field's selection. `m_copied` changes the button's
        // caption until `setLoginPage` receives a different address.
        QGuiApplication::clipboard()->setText(m_loginPage);
        m_copied = true;
        retranslate();
    });
    addressRow->addWidget(m_copyPage);
    pageBoxLayout->addLayout(addressRow);
    m_pageCode = label("loginPageCode", 13, QFont::DemiBold);
    m_pageCode->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pageCode->setTextFormat(Qt::PlainText);
    pageBoxLayout->addWidget(m_pageCode);
    card->addWidget(m_pageBox);

    m_cancelGap = gap(14);
    card->addWidget(m_cancelGap);
    m_cancel = new FeedbackButton(QString(), FeedbackButton::Appearance::plain);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancel, &QAbstractButton::clicked, this, &AccountWelcomeView::cancelRequested);
    card->addWidget(m_cancel, 0, Qt::AlignHCenter);

    // Qt treats Return and the number pad's Enter as two keys, so each gets a shortcut. A shortcut
    // bypasses the button, hence the check that it is enabled: without it, a second sign-in could
    // be requested while one is running.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_button->isEnabled())
                emit loginRequested();
        });
    }
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &AccountWelcomeView::retranslate);

    // These calls come last because they reach into the widgets made above. They also set the
    // first visibility: no feedback, no cancel button and no sign-in address.
    applyAppearance();
    setState(false, false, QString());
    setLoginPage(QString());
}

// Passing the same address again keeps the "copied" caption; a different one, or an empty one
// after it, resets the caption.
void AccountWelcomeView::setLoginPage(const QString& page)
{
    if (page != m_loginPage)
        m_copied = false;
    m_loginPage = page;
    m_pageBox->setVisible(!page.isEmpty());
    m_pageAddress->setText(page);
    // setText leaves the cursor at the end, which would scroll a long address to its tail;
    // position 0 shows its beginning.
    m_pageAddress->setCursorPosition(0);
    retranslate();
}

// Judges by the palette's window colour and not by a system setting. Lightness runs from 0 to 255,
// so a grey of 40 counts as dark and a grey of 128 as light.
bool AccountWelcomeView::isDark() const
{
    return palette().color(QPalette::Window).lightness() < 128;
}

// Either flag disables the button and shows its spinner, and through the disabled button also
// silences the Return shortcuts. Only `busy` offers cancelling, and only `restoring` changes the
// button's caption.
void AccountWelcomeView::setState(bool restoring, bool busy, const QString& feedback)
{
    m_restoring = restoring;
    m_busy = busy;
    m_feedback = feedback;
    m_button->setEnabled(!restoring && !busy);
    m_button->setShowsSpinner(restoring || busy);
    const bool hasFeedback = !feedback.isEmpty();
    m_feedbackGap->setVisible(hasFeedback);
    m_feedbackLabel->setVisible(hasFeedback);
    m_cancelGap->setVisible(busy);
    m_cancel->setVisible(busy);
    retranslate();
}

void AccountWelcomeView::retranslate()
{
    m_title->setText(L10n::text(QStringLiteral("欢迎使用 Vocari")));
    m_tagline->setText(L10n::text(QStringLiteral("说话，不必打字。")));
    m_button->setText(m_restoring ? L10n::text(QStringLiteral("正在加载账户…")) : L10n::text(QStringLiteral("使用 Google 登录")));
    m_note->setText(L10n::text(QStringLiteral("在浏览器中安全登录")));
    // `m_feedback` stays untranslated, so each run starts from the source wording whatever
    // language was shown before.
    m_feedbackLabel->setText(m_feedback.isEmpty() ? QString() : L10n::message(m_feedback));
    m_cancel->setText(L10n::text(QStringLiteral("取消")));
    m_pageHint->setText(L10n::text(QStringLiteral("浏览器没有打开？请在浏览器中打开这个地址：")));
    m_copyPage->setText(m_copied ? L10n::text(QStringLiteral("已复制")) : L10n::text(QStringLiteral("复制地址")));
    // The code the page shows, to compare with what the browser shows.
    const QString code = QUrlQuery(QUrl(m_loginPage)).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    m_pageCode->setVisible(!code.isEmpty());
    m_pageCode->setText(code.isEmpty() ? QString() : L10n::format(QStringLiteral("验证码：{0}"), code));
    m_button->updateGeometry();
    m_cancel->updateGeometry();
}

// The glyphs are pixmaps with their colour drawn in, so a new palette reaches them only by drawing
// them again here.
void AccountWelcomeView::applyAppearance()
{
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const qreal ratio = devicePixelRatioF();
    const QPixmap& logo = logoImage();
    m_logo->setPixmap(logo.isNull() ? waveformGlyph(primary, ratio)
                                    : logo.scaled(QSize(logoSize, logoSize) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_noteIcon->setPixmap(lockGlyph(secondary, 12, ratio));
    // Changes one role in a copy of each label's palette and leaves the other roles alone. The
    // title and the code are not in the list and keep the primary text colour.
    for (QLabel* l : {m_tagline, m_note, m_feedbackLabel, m_pageHint}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, secondary);
        l->setPalette(p);
    }
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(m_card->graphicsEffect()))
        shadow->setColor(QColor::fromRgbF(0, 0, 0, isDark() ? 0.18f : 0.055f));
    update();
}

// The palettes that `applyAppearance` sets belong to child labels, whose change events do not come
// back to this view, so this does not loop.
void AccountWelcomeView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyAppearance();
    QWidget::changeEvent(event);
}

void AccountWelcomeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark();
    const QRectF page = rect();
    QLinearGradient background(page.topLeft(), page.bottomRight());
    background.setColorAt(0, dark ? QColor::fromRgbF(0.10f, 0.12f, 0.16f) : QColor::fromRgbF(0.92f, 0.97f, 0.99f));
    background.setColorAt(0.5, dark ? QColor::fromRgbF(0.14f, 0.14f, 0.16f) : QColor::fromRgbF(0.97f, 0.98f, 0.99f));
    background.setColorAt(1, dark ? QColor::fromRgbF(0.12f, 0.11f, 0.12f) : QColor::fromRgbF(1.0f, 0.96f, 0.93f));
    painter.fillRect(page, background);

    struct Glow {
        QColor color;
        double light, dark;
        QPointF centre;
        double radius;
    };
    // The glow radii follow the width alone: 800 gives 600, 520 and 440.
    const double w = page.width();
    const Glow glows[] = {
        {brandCyan, 0.16, 0.12, page.topLeft(), 0.75 * w},
        {brandCoral, 0.12, 0.10, page.bottomRight(), 0.65 * w},
        {brandViolet, 0.07, 0.08, page.bottomLeft(), 0.55 * w},
    };
    for (const Glow& glow : glows) {
        // A view of zero width gives radius 0, which leaves no circle to paint.
        if (glow.radius <= 0)
            continue;
        QRadialGradient gradient(glow.centre, glow.radius);
        gradient.setColorAt(0, withAlpha(glow.color, dark ? glow.dark : glow.light));
        // The glow fades to its own colour at zero opacity. Past the radius the gradient repeats
        // this last stop, so filling the whole page leaves the area outside the circle unchanged.
        gradient.setColorAt(1, withAlpha(glow.color, 0));
        painter.fillRect(page, gradient);
    }
}
