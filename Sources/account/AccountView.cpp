/*
 * Builds the welcome card and the details page once, stacks them, and from then on only adjusts
 * them to the session's state. Session signals, a language change and the view's own refresh state
 * all lead to update(), which reads the session afresh, picks the page and, for the details page,
 * ends in retranslate(). A press on the refresh button runs a coroutine that reloads the profile
 * and then the cloud configuration. The progress of that coroutine lives in two flags and two
 * timers, which setRefreshState() changes together.
 */
#include "account/AccountView.h"

#include "account/AccountSession.h"
#include "account/AccountStyle.h"
#include "account/AccountWelcomeView.h"
#include "account/ActivitySpinner.h"
#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

using AccountStyle::withAlpha;

QFont sized(QFont font, int pixelSize, QFont::Weight weight)
{
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// Replaces WindowText, the role a QLabel draws its text with, by the widget's own placeholder
// colour; the other roles stay as they were.
void setSecondary(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, widget->palette().color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

// The avatar: a person glyph on a faint disc.
class Avatar final : public QWidget {
public:
    Avatar() { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = palette().color(QPalette::WindowText);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(primary, 0.04));
        painter.drawEllipse(rect());
        const QColor secondary = palette().color(QPalette::PlaceholderText);
        painter.setPen(QPen(secondary, 1.6));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring(10, 10, 20, 20);
        painter.drawEllipse(ring);
        painter.drawEllipse(QRectF(16.5, 14, 7, 7));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // This one starts at 20 degrees and spans 140, so it ends at 160 and forms the shoulders
        // under the head.
        painter.drawArc(QRectF(13.5, 22, 13, 10), 20 * 16, 140 * 16);
    }
};

// Expects a square, as heights are also taken from the width. With a 16 wide rect at the origin
// the stroke is 2 wide and the tick runs through (4.48, 8.32), (7.04, 10.72) and (11.52, 5.76).
void paintCheckMark(QPainter& painter, const QRectF& rect)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The disc takes the colour of the pen the painter arrives with, so it must be read before the
    // pen is cleared.
    const QColor color = painter.pen().color();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(rect);
    painter.setPen(QPen(Qt::white, rect.width() / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const double x = rect.x(), y = rect.y(), w = rect.width();
    painter.drawPolyline(QList<QPointF> {{x + 0.28 * w, y + 0.52 * w}, {x + 0.44 * w, y + 0.67 * w}, {x + 0.72 * w, y + 0.36 * w}});
}

} // namespace

AccountView::AccountView(AccountSession& session, bool loginGate, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_loginGate(loginGate)
    , m_stack(new QStackedLayout(this))
    , m_welcome(new AccountWelcomeView)
{
    m_welcome->setObjectName(QStringLiteral("welcome"));
    m_stack->addWidget(m_welcome);
    connect(m_welcome, &AccountWelcomeView::loginRequested, &m_session, &AccountSession::login);
    connect(m_welcome, &AccountWelcomeView::cancelRequested, &m_session, &AccountSession::cancelLogin);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("details"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setBackgroundRole(QPalette::Base);
    m_stack->addWidget(scroll);
    m_details = scroll;

    auto* page = new QWidget;
    page->setBackgroundRole(QPalette::Base);
    scroll->setWidget(page);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(36, 36, 36, 36);
    // At most 640 wide, against the leading edge.
    auto* column = new QWidget;
    column->setMaximumWidth(640);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout;
    // The column takes all the width until its maximum stops it; the stretch after it then absorbs
    // the rest and keeps it at the leading edge.
    row->addWidget(column, 1);
    row->addStretch(0);
    pageLayout->addLayout(row);
    pageLayout->addStretch(1);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(32);
    column->setFont(sized(font(), 14, QFont::Normal));

    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("accountTitleLabel"));
    m_title->setFont(sized(font(), 26, QFont::DemiBold));
    stack->addWidget(m_title);

    m_loading = new QWidget;
    auto* loadingRow = new QHBoxLayout(m_loading);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    m_loadingSpinner = new ActivitySpinner(16);
    loadingRow->addWidget(m_loadingSpinner);
    m_loadingLabel = new QLabel;
    m_loadingLabel->setTextFormat(Qt::PlainText);
    m_loadingLabel->setObjectName(QStringLiteral("loadingLabel"));
    loadingRow->addWidget(m_loadingLabel);
    loadingRow->addStretch(1);
    stack->addWidget(m_loading);

    m_header = new QWidget;
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(12);
    header->addWidget(new Avatar);
    m_email = new QLabel;
    m_email->setObjectName(QStringLiteral("emailLabel"));
    m_email->setFont(sized(font(), 14, QFont::Medium));
    // The address is data from the profile. Plain text shows it literally, where QLabel's default
    // would render anything that looks like markup.
    m_email->setTextFormat(Qt::PlainText);
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    header->addWidget(m_email, 1);
    header->addSpacing(12);
    m_signOut = new FeedbackButton(QString(), FeedbackButton::Appearance::bordered);
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    m_signOut->setSecondary(true);
    // A QCoro task starts running when called and goes on after its handle is dropped, so nothing
    // has to await the sign-out here.
    connect(m_signOut, &QAbstractButton::clicked, this, [this] { m_session.logout(); });
    header->addWidget(m_signOut);
    stack->addWidget(m_header);

    // The refresh button's row, without the card around it: a card holding only a
    // button at its far edge read as an empty status frame.
    m_card = new QWidget;
    m_card->setObjectName(QStringLiteral("refreshRow"));
    auto* cardRow = new QHBoxLayout(m_card);
    cardRow->setContentsMargins(0, 0, 0, 0);
    cardRow->setSpacing(12);
    cardRow->addStretch(1);
    m_refresh = new FeedbackButton(QString(), FeedbackButton::Appearance::plain);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setSecondary(true);
    m_refresh->setContentsMargins(0, 4, 0, 4);
    connect(m_refresh, &QAbstractButton::clicked, this, &AccountView::refreshPressed);
    cardRow->addWidget(m_refresh);
    stack->addWidget(m_card);

    m_feedback = new QLabel;
    m_feedback->setObjectName(QStringLiteral("accountFeedbackLabel"));
    m_feedback->setFont(sized(font(), 12, QFont::Normal));
    m_feedback->setWordWrap(true);
    m_feedback->setTextFormat(Qt::PlainText);
    m_feedback->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setSecondary(m_feedback);
    setSecondary(m_loadingLabel);
    stack->addWidget(m_feedback);

    m_confirmation.setSingleShot(true);
    m_confirmation.setInterval(confirmationMs);
    // Ends only the confirmation; the refreshing flag is passed through unchanged.
    connect(&m_confirmation, &QTimer::timeout, this, [this] { setRefreshState(m_refreshing, false); });
    // One timer drives the button's spinner, so extra repaints never speed it up.
    m_spin.setInterval(33);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees make a turn, about 0.4 seconds at 33 ms each; 330 wraps to 0.
        m_spinAngle = (m_spinAngle + 30) % 360;
        // This is the button's own repaint, not AccountView::update(), so a tick leaves texts and
        // visibility alone.
        m_refresh->update();
    });

    connect(&m_session, &AccountSession::profileChanged, this, &AccountView::update);
    connect(&m_session, &AccountSession::busyChanged, this, &AccountView::update);
    connect(&m_session, &AccountSession::restoringChanged, this, &AccountView::update);
    connect(&m_session, &AccountSession::feedbackChanged, this, &AccountView::update);
    connect(&m_session, &AccountSession::loginPageChanged, this, &AccountView::update);
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &AccountView::update);
    // The signals report changes only, so the state the session already has must be fetched once
    // by hand.
    update();
}

// Construction alone does not start the session; the first time on screen does. Repeated shows are
// harmless because start() acts once.
void AccountView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_session.start();
}

// Hides QWidget::update() and does not request a plain repaint: it brings the child widgets in
// line with the session. It can be called at any time and any number of times, as it derives
// everything from current state.
void AccountView::update()
{
    const bool welcome = m_loginGate || !m_session.profile();
    m_welcome->setState(m_session.restoring(), m_session.busy(), m_session.feedback());
    m_welcome->setLoginPage(m_session.loginPage());
    m_stack->setCurrentWidget(welcome ? static_cast<QWidget*>(m_welcome) : m_details);
    // Beyond this point a profile is held, which the e-mail line below relies on when it
    // dereferences the optional. Texts of the details page may go stale while the welcome card
    // shows, but the page only returns through this method, which renews them.
    if (welcome)
        return;
    const bool restoring = m_session.restoring();
    m_loading->setVisible(restoring);
    m_header->setVisible(!restoring);
    m_card->setVisible(!restoring);
    m_email->setText(m_session.profile()->email);
    m_signOut->setEnabled(!m_session.busy());
    // Disabled during its own refresh as well as while the session is busy, so a second press
    // cannot start an overlapping runRefresh().
    m_refresh->setEnabled(!m_refreshing && !m_session.busy());
    m_feedback->setVisible(!m_session.feedback().isEmpty());
    retranslate();
}

// Sets the refresh button's label and glyph together, from the two flags. No caller of
// setRefreshState() sets both, so the three branches are refreshing, just refreshed and idle.
void AccountView::retranslate()
{
    m_title->setText(L10n::text(QStringLiteral("账户")));
    m_loadingLabel->setText(L10n::text(QStringLiteral("正在加载账户…")));
    m_signOut->setText(L10n::text(QStringLiteral("退出登录")));
    m_feedback->setText(L10n::message(m_session.feedback()));
    if (m_refreshing) {
        m_refresh->setText(L10n::text(QStringLiteral("正在刷新…")));
        // The angle is read at each paint, not captured by value, so the spin timer only has to
        // change it and ask for a repaint.
        m_refresh->setLeadingPainter([this](QPainter& painter, const QRectF& rect) {
            ActivitySpinner::paint(painter, rect, painter.pen().color(), m_spinAngle);
        });
    } else if (m_refreshed) {
        m_refresh->setText(L10n::text(QStringLiteral("状态已刷新")));
        m_refresh->setLeadingPainter(paintCheckMark);
    } else {
        m_refresh->setText(L10n::text(QStringLiteral("刷新状态")));
        m_refresh->setLeadingPainter({});
    }
}

// The state is switched first, so the button is already disabled and spinning when the coroutine
// begins.
void AccountView::refreshPressed()
{
    setRefreshState(true, false);
    runRefresh();
}

// The view may be destroyed while either call is awaited. The QPointer lives in the coroutine
// frame and turns null in that case, so it is tested after each co_await before any member is
// touched.
QCoro::Task<> AccountView::runRefresh()
{
    QPointer<AccountView> self(this);
    AccountSession* session = &m_session;
    co_await session->refresh();
    if (!self)
        co_return;
    // Comes second because the profile reload can end in a local sign-out, and the configuration
    // is fetched with the token that is current afterwards.
    co_await session->refreshCloudConfiguration();
    if (!self)
        co_return;
    // Empty feedback counts as success and earns the check mark. With a message present the button
    // goes straight back to idle and the feedback label carries the text.
    setRefreshState(false, m_session.feedback().isEmpty());
}

// The one place that writes the two flags, which keeps the timers in step with them: the spin
// timer runs only while refreshing, the confirmation timer only while the check mark shows.
void AccountView::setRefreshState(bool refreshing, bool refreshed)
{
    m_refreshing = refreshing;
    m_refreshed = refreshed;
    // A repeated call during a refresh leaves the running spinner alone instead of jumping it back
    // to angle 0.
    if (refreshing && !m_spin.isActive()) {
        m_spinAngle = 0;
        m_spin.start();
    } else if (!refreshing) {
        m_spin.stop();
    }
    // A new press hides the check mark at once; each confirmation lasts its full time.
    if (refreshed)
        m_confirmation.start();
    else
        m_confirmation.stop();
    // The flags belong to the view and no session signal announces them, so the button has to be
    // brought up to date here.
    update();
}
