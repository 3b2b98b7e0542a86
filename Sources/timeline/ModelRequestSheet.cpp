/*
 * Builds a modal, read-only view of one model request, entirely in the constructor. The note's
 * text comes first; after that either a short notice is shown, when there is no snapshot, or the
 * routing lines, a card for each assembled field and the two prompts. Beside the widgets, m_texts
 * collects the same content as plain strings, so a change to what is shown usually needs the
 * matching change there. Neither the note nor the snapshot is kept after construction.
 */
#include "timeline/ModelRequestSheet.h"

#include "configuration/L10n.h"
#include "model/assistant/AssistantNote.h"
#include "timeline/NoteDetailDisclosure.h"
#include "configuration/PlainText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// One path to a line. An empty list still gives a visible value, so its row is not blank.
QString pathsOrNone(const QStringList& paths)
{
    // "无" is shown as written here, like the paths around it.
    return paths.isEmpty() ? QStringLiteral("无") : paths.join(QLatin1Char('\n'));
}

} // namespace

ModelRequestSheet::ModelRequestSheet(const AssistantNote& note, const std::optional<ModelRequestAssemblySnapshot>& snapshot,
                                     QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("modelRequestSheet"));
    setWindowTitle(L10n::text(QStringLiteral(L10N_MARK("请求详情"))));
    setModal(true);
    resize(760, 640);
    auto* outer = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(L10n::text(QStringLiteral(L10N_MARK("请求详情"))), this);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    header->addWidget(title);
    header->addStretch();
    auto* close = new QPushButton(QStringLiteral("✕"), this);
    close->setObjectName(QStringLiteral("requestSheetClose"));
    close->setToolTip(PlainText::toolTip(L10n::text(QStringLiteral(L10N_MARK("关闭")))));
    close->setAccessibleName(L10n::text(QStringLiteral(L10N_MARK("关闭请求详情"))));
    // Closes through reject(), the same way out as the Escape key.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    outer->addLayout(header);

    auto* scroll = new QScrollArea(this);
    // The body follows the viewport's width, which lets the word-wrapped labels below wrap.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);
    // The scroll area takes ownership of the body here, which was created without a parent.
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // Comes from the note, not the snapshot, so it is shown in both cases. It is not added to
    // m_texts.
    column->addWidget(NoteDetailDisclosure::textBlock({L10n::text(QStringLiteral(L10N_MARK("用户输入"))), note.text}));
    column->addWidget(divider(body));
    // Ends the constructor early: everything below dereferences the snapshot. m_texts then holds
    // just two entries, the notice with its warning sign and the explanation.
    if (!snapshot) {
        auto* notice = new QLabel(QStringLiteral("⚠ ") + L10n::text(QStringLiteral(L10N_MARK("没有请求快照"))), body);
        notice->setTextFormat(Qt::PlainText);
        notice->setObjectName(QStringLiteral("noSnapshotNotice"));
        notice->setStyleSheet(QStringLiteral("font-weight: 600;"));
        column->addWidget(notice);
        auto* explanation = new QLabel(L10n::text(QStringLiteral(L10N_MARK(
            "这条旧请求发送时没有保存最终 request body，因此无法还原当时的 System Prompt、User Prompt 和装配字段。新请求会自动保存并在这里完整展示。"))), body);
        explanation->setTextFormat(Qt::PlainText);
        explanation->setWordWrap(true);
        column->addWidget(explanation);
        m_texts = {notice->text(), explanation->text()};
        column->addStretch();
        return;
    }
    // Adds a row and records it in one step, so the two cannot drift apart. The label is looked up
    // for translation while the value stays as it is: label "route" with value "x" is recorded as
    // "route=x", if the label has no translation.
    const auto line = [&](const char* label, const QString& value) {
        const QString shown = L10n::text(QString::fromUtf8(label));
        column->addWidget(NoteDetailDisclosure::row(shown, value, 86, true));
        m_texts.append(shown + QLatin1Char('=') + value);
    };
    line("route", snapshot->route);
    line("model", snapshot->model);
    // Written in upper case without braces; a request without a session shows the literal "nil".
    line("session", snapshot->conversationSessionID ? snapshot->conversationSessionID->toString(QUuid::WithoutBraces).toUpper()
                                                    : QStringLiteral("nil"));
    // The three image lists keep separate rows even when they are empty or equal, so they can be
    // compared.
    line("currentImages", pathsOrNone(snapshot->currentImagePaths));
    line("contextImages", pathsOrNone(snapshot->contextImagePaths));
    line("effectiveImages", pathsOrNone(snapshot->effectiveImagePaths));
    column->addWidget(divider(body));
    // Cards keep the snapshot's field order. Fields that stayed local are listed too and differ
    // only in the marker beside the name.
    for (const ModelRequestAssemblyField& field : snapshot->fields) {
        auto* card = new QWidget(body);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        cardLayout->setSpacing(4);
        auto* top = new QHBoxLayout;
        auto* name = new QLabel(field.name, card);
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("font-weight: 600;"));
        top->addWidget(name);
        const QString sent = L10n::text(field.sentToModel ? QStringLiteral(L10N_MARK("已发送")) : QStringLiteral(L10N_MARK("仅本地")));
        auto* marker = new QLabel(sent, card);
        marker->setTextFormat(Qt::PlainText);
        marker->setStyleSheet(field.sentToModel ? QStringLiteral("color: #1f9d55;") : QStringLiteral("color: palette(mid);"));
        top->addWidget(marker);
        top->addStretch();
        cardLayout->addLayout(top);
        // The summary goes through translation, unlike the field's name and value. It is shown
        // only, not recorded in m_texts.
        auto* summary = new QLabel(L10n::text(field.summary), card);
        summary->setTextFormat(Qt::PlainText);
        summary->setWordWrap(true);
        cardLayout->addWidget(summary);
        // The placeholder replaces an empty value both in the card and in m_texts, so a reader of
        // m_texts sees the placeholder and not an empty string.
        const QString value = field.value.isEmpty() ? L10n::text(QStringLiteral(L10N_MARK("空"))) : field.value;
        // The block's title is left empty because the name above already heads the card.
        cardLayout->addWidget(NoteDetailDisclosure::textBlock({QString(), value}, true));
        column->addWidget(card);
        // Joined as name, space, marker, "=", value: a sent field "tone" with value "brief" gives
        // "tone 已发送=brief" in the source language.
        m_texts.append(field.name + QLatin1Char(' ') + sent + QLatin1Char('=') + value);
    }
    // Both prompts are shown and recorded in full and untranslated, line breaks included.
    column->addWidget(NoteDetailDisclosure::textBlock({QStringLiteral("system prompt"), snapshot->systemPrompt}, true));
    column->addWidget(NoteDetailDisclosure::textBlock({QStringLiteral("user prompt"), snapshot->userPrompt}, true));
    m_texts.append(QStringLiteral("system prompt=") + snapshot->systemPrompt);
    m_texts.append(QStringLiteral("user prompt=") + snapshot->userPrompt);
    // Takes up spare height, so short content stays at the top instead of spreading out.
    column->addStretch();
}
