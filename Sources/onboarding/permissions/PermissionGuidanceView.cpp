/*
 * Turns the controller's state into widgets. Each change of the controller or of the interface
 * language leads to rebuild(), which picks a layout with chooseLayout(), drops the old content
 * widget and fills a new one. User input goes the other way: the reopen button and the drag tile
 * call straight into the controller, whose changed signal brings control back here. The part
 * pointers are reset on each rebuild, so those the current layout lacks are null.
 */
#include "onboarding/permissions/PermissionGuidanceView.h"

#include "configuration/FeedbackButton.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "onboarding/permissions/PermissionAppDragTile.h"
#include "onboarding/permissions/PermissionDragDemonstration.h"
#include "onboarding/permissions/PermissionGuidanceController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr const char* pointingHand = "\u261E ";
constexpr const char* checkMark = "\u2714 ";

} // namespace

PermissionGuidanceView::PermissionGuidanceView(PermissionGuidanceController* controller, QWidget* parent,
                                               InterfaceLanguagePreferences* language)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 12, 14, 12);
    connect(controller, &PermissionGuidanceController::changed, this, &PermissionGuidanceView::rebuild);
    InterfaceLanguagePreferences& preferences = language ? *language : InterfaceLanguagePreferences::shared();
    connect(&preferences, &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &PermissionGuidanceView::languageChanged);
    // Has to follow the creation of the outer layout, which rebuild() adds the content to.
    rebuild();
}

// The order of the tests matters. A drag entry is kept even after the grant, where rebuild() only
// stops its tile from being dragged; the check mark layout is for guidance without a drag entry.
PermissionGuidanceView::Layout PermissionGuidanceView::chooseLayout(const PermissionGuidanceController& controller)
{
    if (controller.showsDragEntry())
        return Layout::dragEntry;
    if (controller.isAuthorized())
        return Layout::granted;
    // An error rules out both compact layouts, since they show only instruction(). The full layout
    // can show feedback() in its place.
    if (controller.showsCompactInstruction() && !controller.settingsError())
        return controller.stacksSettingsButton() ? Layout::compactStacked : Layout::compactInline;
    return Layout::full;
}

// Texts are translated while the widgets are built, so building them again is what changes their
// language.
void PermissionGuidanceView::languageChanged()
{
    rebuild();
    m_controller->refreshInterfaceLanguage();
}

// The button has no parent until the caller adds it to a layout. With fixedSize it keeps its hint
// size; without, the full layout may stretch it across the column.
QPushButton* PermissionGuidanceView::makeReopenButton(bool fixedSize)
{
    auto* button = new FeedbackButton(L10n::text(QStringLiteral("重新打开系统设置")));
    button->setControlSize(FeedbackButton::ControlSize::small);
    button->setFocusPolicy(Qt::NoFocus);
    button->setObjectName(QStringLiteral("reopenSettingsButton"));
    if (fixedSize)
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(button, &QPushButton::clicked, m_controller, &PermissionGuidanceController::reopenSettings);
    m_reopenButton = button;
    return button;
}

// Takes the untranslated text, puts the hand in front of the translation and records the label as
// the current instruction. Despite its name, headline only decides whether the text wraps.
QLabel* PermissionGuidanceView::makeInstruction(const QString& text, int pixelSize, bool headline)
{
    auto* label = new QLabel(QString::fromUtf8(pointingHand) + L10n::message(text));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setWordWrap(headline);
    label->setObjectName(QStringLiteral("instructionLabel"));
    m_instruction = label;
    return label;
}

void PermissionGuidanceView::rebuild()
{
    // Deleted later: a rebuild may come from inside one of its own widgets' handlers.
    if (m_content) {
        // Qualified because this class has a layout() of its own, which returns the enum and hides
        // the one from QWidget.
        QWidget::layout()->removeWidget(m_content);
        // Deletion waits for the event loop, so without hiding, the old content could still be
        // seen beside the new one.
        m_content->hide();
        m_content->deleteLater();
    }
    // The old widgets are still alive here, so the QPointers would not have become null by
    // themselves yet.
    m_reopenButton = nullptr;
    m_instruction = nullptr;
    m_feedback = nullptr;
    m_tile = nullptr;
    m_demonstration = nullptr;

    const PermissionGuidanceController& controller = *m_controller;
    m_layout = chooseLayout(controller);
    auto* content = new QWidget(this);
    m_content = content;
    static_cast<QVBoxLayout*>(QWidget::layout())->addWidget(content);

    switch (m_layout) {
    case Layout::dragEntry: {
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        const auto& application = controller.application();
        m_tile = new PermissionAppDragTile(application.path, application.name, application.icon);
        m_tile->setFixedSize(40, 40);
        m_tile->setCanDrag(application.canDrag && !controller.isAuthorized());
        // The tile's callback may run after the controller is gone; the weak pointer turns that
        // into a no-op.
        QPointer<PermissionGuidanceController> weak(m_controller);
        m_tile->setOnDragEnded([weak](bool dropped) {
            if (weak)
                weak->dragEnded(dropped);
        });
        row->addWidget(m_tile);
        m_demonstration = new PermissionDragDemonstration(application.icon, controller.motion());
        m_demonstration->setFixedSize(40, 40);
        // The demonstration runs only while the grant is being watched for and there is a launcher
        // to drag.
        m_demonstration->setActive(controller.isMonitoring() && application.canDrag);
        row->addWidget(m_demonstration);
        QLabel* instruction = makeInstruction(controller.instruction(), 14, false);
        // Sets the text again without the hand that makeInstruction() put in front; the tile and
        // the demonstration already stand there.
        instruction->setText(L10n::message(controller.instruction()));
        instruction->setWordWrap(true);
        row->addWidget(instruction, 1);
        // The same button goes either at the end of the row or on a line below it, so exactly one
        // of these two conditions adds it.
        if (!controller.stacksSettingsButton())
            row->addWidget(makeReopenButton(true));
        column->addLayout(row);
        if (controller.stacksSettingsButton())
            column->addWidget(makeReopenButton(true), 0, Qt::AlignLeft);
        if (const auto feedback = controller.feedback()) {
            m_feedback = new QLabel(L10n::message(*feedback));
            m_feedback->setTextFormat(Qt::PlainText);
            m_feedback->setObjectName(QStringLiteral("feedbackLabel"));
            m_feedback->setForegroundRole(QPalette::PlaceholderText);
            m_feedback->setWordWrap(true);
            column->addWidget(m_feedback);
        }
        break;
    }
    case Layout::granted: {
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(QString::fromUtf8(checkMark) + L10n::text(QStringLiteral("已开启")));
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setPixelSize(15);
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: #28a745;"));
        label->setObjectName(QStringLiteral("grantedLabel"));
        column->addWidget(label, 0, Qt::AlignCenter);
        break;
    }
    case Layout::compactStacked: {
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        column->addWidget(makeInstruction(controller.instruction(), 14, true));
        column->addWidget(makeReopenButton(true), 0, Qt::AlignLeft);
        break;
    }
    case Layout::compactInline: {
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(20);
        row->addWidget(makeReopenButton(true));
        // This label does not wrap. The stretch factor gives it all the width the button leaves.
        row->addWidget(makeInstruction(controller.instruction(), 14, false), 1);
        break;
    }
    case Layout::full: {
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(14);
        // Feedback, when there is any, takes the place of the instruction rather than being added
        // below it as in the drag entry.
        column->addWidget(makeInstruction(controller.feedback().value_or(controller.instruction()), 15, true));
        // Takes up the spare height and so keeps the button at the bottom edge.
        column->addStretch(1);
        column->addWidget(makeReopenButton(false));
        break;
    }
    }
}
