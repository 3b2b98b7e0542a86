#pragma once

#include "model/DictionaryEntry.h"

#include <QWidget>

class AssistantStore;
class FeedbackButton;
class QLabel;

// One dictionary entry: its source, its term (two lines at most) and a delete button.
class DictionaryCard final : public QWidget {
    Q_OBJECT
public:
    DictionaryCard(AssistantStore& store, DictionaryEntry entry, QWidget* parent = nullptr);

    const DictionaryEntry& entry() const { return m_entry; }
    bool isHovering() const { return m_hovering; }
    QLabel* sourceIcon() const { return m_source; }
    QLabel* termLabel() const { return m_term; }
    FeedbackButton* deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void retranslate();
    void setHovering(bool hovering);

    AssistantStore& m_store;
    DictionaryEntry m_entry;
    bool m_hovering = false;
    QLabel* m_source;
    QLabel* m_term;
    FeedbackButton* m_delete;
};
