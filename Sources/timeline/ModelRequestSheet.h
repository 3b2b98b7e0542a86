#pragma once

#include "model/assistant/ModelRequestAssemblySnapshot.h"

#include <QDialog>

#include <optional>

struct AssistantNote;

// What the assistant sent to the model for a note: route, model, session, images, every
// assembled field and both prompts; a notice instead when no request was kept.
class ModelRequestSheet : public QDialog {
    Q_OBJECT
public:
    ModelRequestSheet(const AssistantNote& note, const std::optional<ModelRequestAssemblySnapshot>& snapshot,
                      QWidget* parent = nullptr);

    // The label and value of every assembly line and field card, in order (for a reader
    // that cannot see the layout).
    QStringList shownTexts() const { return m_texts; }

private:
    QStringList m_texts;
};
