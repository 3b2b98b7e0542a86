#include "hud/LabellingOverlayController.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "hud/HudSymbols.h"
#include "hud/PanelActionControl.h"
#include "hud/VoiceHUDPanel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

// The panel's face: prediction, confidence and utterance, the answers, the close button.
class LabellingOverlayPanel final : public QWidget {
public:
    static constexpr QSize panelSize {430, 94};

    LabellingOverlayPanel()
    {
        makeNonActivatingPanel(this);
        setFixedSize(panelSize);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        auto* column = new QVBoxLayout;
        column->setSpacing(3);
        auto* heading = new QHBoxLayout;
        heading->setSpacing(7);
        prediction = label(13, QFont::DemiBold, 1.0);
        confidence = label(11, QFont::Medium, 0.6);
        heading->addWidget(prediction);
        heading->addWidget(confidence);
        heading->addStretch();
        column->addLayout(heading);
        utterance = label(12, QFont::Medium, 0.72);
        column->addWidget(utterance);
        row->addLayout(column, 1);
        row->addSpacing(8);
        buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        row->addLayout(buttons);
    }

    QLabel* label(int pixels, QFont::Weight weight, double opacity)
    {
        auto* text = new QLabel(this);
        text->setTextFormat(Qt::PlainText);
        QFont f = text->font();
        f.setPixelSize(pixels);
        f.setWeight(weight);
        text->setFont(f);
        text->setStyleSheet(QStringLiteral("color: rgba(255,255,255,%1)").arg(int(opacity * 255)));
        return text;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.1f), 1));
        painter.setBrush(QColor::fromRgbF(0.08f, 0.08f, 0.08f));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    }

    QLabel* prediction;
    QLabel* confidence;
    QLabel* utterance;
    QHBoxLayout* buttons;
    QList<PanelActionControl*> controls;
};

namespace {

QColor answerFill(bool predicted, bool hovered)
{
    if (predicted)
        return hovered ? QColor::fromRgbF(0.14f, 0.62f, 0.31f) : QColor::fromRgbF(0.10f, 0.52f, 0.26f);
    return hovered ? QColor::fromRgbF(0.73f, 0.18f, 0.18f) : QColor::fromRgbF(0.56f, 0.14f, 0.14f);
}

QColor answerBorder(bool predicted, bool hovered)
{
    if (predicted)
        return hovered ? QColor::fromRgbF(0.34f, 0.92f, 0.49f) : QColor::fromRgbF(0.26f, 0.82f, 0.42f);
    return hovered ? QColor::fromRgbF(0.96f, 0.34f, 0.34f) : QColor::fromRgbF(0.86f, 0.26f, 0.26f);
}

QString idText(const std::optional<QUuid>& id)
{
    return id ? id->toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("nil");
}

} // namespace

LabellingOverlayController::LabellingOverlayController(std::shared_ptr<PointerScreens> screens,
                                                       std::shared_ptr<EscapeMonitor> escapeMonitor, AppLogger& logger,
                                                       QObject* parent)
    : QObject(parent)
    , m_screens(std::move(screens))
    , m_escapeMonitor(std::move(escapeMonitor))
    , m_logger(logger)
{
    if (m_escapeMonitor) {
        QPointer<LabellingOverlayController> self(this);
        m_escapeMonitor->setHandler([self] {
            // Escape into our own windows is the event filter's.
            if (self && self->m_isVisible && !QGuiApplication::focusWindow())
                self->dismiss();
        });
    }
}

LabellingOverlayController::~LabellingOverlayController()
{
    if (m_filterInstalled && qApp)
        qApp->removeEventFilter(this);
    if (m_escapeMonitor) {
        m_escapeMonitor->setActive(false);
        m_escapeMonitor->setHandler({});
    }
    delete m_panel;
}

QWidget* LabellingOverlayController::panel() const
{
    return m_panel;
}

void LabellingOverlayController::present(Content content, std::function<void(const QString&)> onChoose,
                                         std::function<void()> onDismiss)
{
    m_onChoose = std::move(onChoose);
    m_onDismiss = std::move(onDismiss);
    m_content = std::move(content);
    if (!m_panel) {
        m_panel = new LabellingOverlayPanel;
        for (const Answer& answer : answers()) {
            auto hovered = std::make_shared<bool>(false);
            QPointer<LabellingOverlayController> self(this);
            const QString value = answer.rawValue;
            auto* control = new PanelActionControl(
                answerLogLabelPrefix() + QStringLiteral(".choose.") + value, answer.title, QString(),
                [self, value] { if (self) self->choose(value); },
                [hovered, self](bool inside) {
                    *hovered = inside;
                    if (self && self->m_panel)
                        self->m_panel->update();
                },
                [self, value, title = answer.title, hovered](QPainter& p, const QRectF& r, bool, bool) {
                    const bool predicted = self && self->m_content.predictedAnswer == value;
                    p.setPen(QPen(answerBorder(predicted, *hovered), 1));
                    p.setBrush(answerFill(predicted, *hovered));
                    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
                    QFont f = p.font();
                    f.setPixelSize(12);
                    f.setWeight(QFont::DemiBold);
                    p.setFont(f);
                    p.setPen(Qt::white);
                    p.drawText(r, Qt::AlignCenter, L10n::text(title));
                },
                m_panel);
            QFont f = control->font();
            f.setPixelSize(12);
            f.setWeight(QFont::DemiBold);
            control->setFixedSize(QFontMetrics(f).horizontalAdvance(L10n::text(answer.title)) + 22, QFontMetrics(f).height() + 14);
            m_panel->buttons->addWidget(control);
            m_panel->controls.append(control);
        }
        auto hovering = std::make_shared<bool>(false);
        QPointer<LabellingOverlayController> self(this);
        auto* close = new PanelActionControl(
            answerLogLabelPrefix() + QStringLiteral(".dismiss"), QStringLiteral(L10N_MARK("跳过这次标注")), QString(),
            [self] { if (self) self->dismiss(); },
            [hovering, self](bool inside) {
                *hovering = inside;
                if (self && self->m_panel)
                    self->m_panel->update();
            },
            [hovering](QPainter& p, const QRectF& r, bool, bool) {
                p.setPen(Qt::NoPen);
                p.setBrush(*hovering ? QColor::fromRgbF(1, 1, 1, 0.12f) : QColor(Qt::transparent));
                p.drawRoundedRect(r, 7, 7);
                HudSymbols::xMark(p, r, 9, 2, QColor::fromRgbF(1, 1, 1, 0.72f));
            },
            m_panel);
        close->setFixedSize(24, 24);
        m_panel->buttons->addWidget(close);
        m_panel->controls.append(close);
    }
    m_panel->prediction->setText(L10n::format(QStringLiteral("预测：{0}"), m_content.predictionText));
    m_panel->confidence->setText(QStringLiteral("%1%").arg(int(std::trunc(m_content.confidence * 100))));
    const QString visible = m_content.rawText.trimmed();
    m_panel->utterance->setText(QFontMetrics(m_panel->utterance->font())
                                    .elidedText(visible.isEmpty() ? L10n::text(QStringLiteral("空输入")) : visible,
                                                Qt::ElideRight, 250));
    for (PanelActionControl* control : m_panel->controls)
        control->update();
    placePanel();
    if (!m_filterInstalled && qApp) {
        qApp->installEventFilter(this);
        m_filterInstalled = true;
    }
    if (m_escapeMonitor)
        m_escapeMonitor->setActive(true);
    m_panel->show();
    m_panel->raise();
    showOnAllDesktops(m_panel);
    m_isVisible = true;
    m_logger.log([this] { return showLine(); });
}

void LabellingOverlayController::placePanel()
{
    const QRectF area = m_screens ? m_screens->areaUnderPointer() : QRectF(0, 0, 1440, 900);
    const QSize size = LabellingOverlayPanel::panelSize;
    // y grows downwards: the panel's bottom edge 58 above the usable area's bottom.
    m_panel->move(QPointF(area.center().x() - size.width() / 2.0, area.bottom() - 58 - size.height()).toPoint());
}

bool LabellingOverlayController::eventFilter(QObject* watched, QEvent* event)
{
    if (m_isVisible && event->type() == QEvent::KeyPress && watched->isWindowType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->text() == QStringLiteral("\x1b")) {
            dismiss();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void LabellingOverlayController::choose(const QString& answer)
{
    if (m_onChoose)
        m_onChoose(answer);
    m_logger.log([&] { return chooseLine(answer); });
    hide();
}

void LabellingOverlayController::dismiss()
{
    if (m_onDismiss)
        m_onDismiss();
    m_logger.log([this] { return dismissLine(); });
    hide();
}

void LabellingOverlayController::hide()
{
    if (m_filterInstalled && qApp) {
        qApp->removeEventFilter(this);
        m_filterInstalled = false;
    }
    if (m_escapeMonitor)
        m_escapeMonitor->setActive(false);
    if (m_panel)
        m_panel->hide();
    m_isVisible = false;
}

void IntentTrainingOverlayController::show(const IntentTrainingSample& sample,
                                           std::function<void(const QString&)> onChoose, std::function<void()> onDismiss)
{
    const bool assistant = sample.predictedPrimaryMode == QLatin1String("ai_assistant");
    m_predicted = sample.predictedPrimaryMode;
    present({.sampleID = sample.id,
             .predictionText = assistant ? QStringLiteral("AI Assistant") : QStringLiteral("Dictation"),
             .predictedAnswer = assistant ? QStringLiteral("ai_assistant") : QStringLiteral("dictation"),
             .confidence = sample.confidence,
             .rawText = sample.rawText},
            std::move(onChoose), std::move(onDismiss));
}

QList<LabellingOverlayController::Answer> IntentTrainingOverlayController::answers() const
{
    return {{QStringLiteral("dictation"), QStringLiteral(L10N_MARK("实际是 Dictation"))},
            {QStringLiteral("ai_assistant"), QStringLiteral(L10N_MARK("实际是 AI Assistant"))}};
}

QString IntentTrainingOverlayController::showLine() const
{
    return QStringLiteral("intentTrainingOverlay show id=%1 predicted=%2 confidence=%3")
        .arg(idText(content().sampleID), m_predicted, QString::asprintf("%.2f", content().confidence));
}

QString IntentTrainingOverlayController::chooseLine(const QString& answer) const
{
    return QStringLiteral("intentTrainingOverlay choose id=%1 actual=%2").arg(idText(content().sampleID), answer);
}

QString IntentTrainingOverlayController::dismissLine() const
{
    return QStringLiteral("intentTrainingOverlay dismiss id=") + idText(content().sampleID);
}

void AssistantImageRoutingOverlayController::show(const AssistantImageRoutingSample& sample,
                                                  std::function<void(AssistantImageDisposition)> onChoose,
                                                  std::function<void()> onDismiss)
{
    present({.sampleID = sample.id,
             .predictionText = L10n::text(decisionTitle(sample.executedDisposition)),
             .predictedAnswer = toString(sample.executedDisposition),
             .confidence = sample.confidence,
             .rawText = sample.rawText},
            [onChoose = std::move(onChoose)](const QString& answer) {
                if (onChoose)
                    onChoose(fromString<AssistantImageDisposition>(answer).value_or(AssistantImageDisposition::sendTextOnly));
            },
            std::move(onDismiss));
}

QList<LabellingOverlayController::Answer> AssistantImageRoutingOverlayController::answers() const
{
    return {{QStringLiteral("send_text_only"), QStringLiteral(L10N_MARK("实际是不需要带图"))},
            {QStringLiteral("send_text_plus_image"), QStringLiteral(L10N_MARK("实际是需要带图"))}};
}

QString AssistantImageRoutingOverlayController::showLine() const
{
    return QStringLiteral("assistantImageRoutingOverlay show id=%1 predicted=%2 confidence=%3")
        .arg(idText(content().sampleID), content().predictedAnswer, QString::asprintf("%.2f", content().confidence));
}

QString AssistantImageRoutingOverlayController::chooseLine(const QString& answer) const
{
    return QStringLiteral("assistantImageRoutingOverlay choose actual=") + answer;
}

QString AssistantImageRoutingOverlayController::dismissLine() const
{
    return QStringLiteral("assistantImageRoutingOverlay dismiss");
}
