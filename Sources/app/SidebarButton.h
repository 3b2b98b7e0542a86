#pragma once

#include "model/AppSection.h"

#include <QAbstractButton>

#include <optional>

class AssistantStore;

// One sidebar row: the section's symbol and title, and for the dictionary the number of
// entries that are not rejected. A click selects the section.
class SidebarButton final : public QAbstractButton {
    Q_OBJECT
public:
    SidebarButton(AssistantStore& store, AppSection section, QWidget* parent = nullptr);

    AppSection section() const { return m_section; }
    bool isSelected() const;
    bool isHovering() const { return m_hovering; }
    // The badge number; only the dictionary row has one.
    std::optional<qsizetype> count() const;
    // The title is painted; assistive technologies get it as the name.
    void retranslate();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AssistantStore& m_store;
    AppSection m_section;
    bool m_hovering = false;
};
