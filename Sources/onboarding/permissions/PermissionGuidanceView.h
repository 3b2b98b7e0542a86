#pragma once

#include "onboarding/permissions/PermissionAppDragTile.h"
#include "onboarding/permissions/PermissionDragDemonstration.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class InterfaceLanguagePreferences;
class PermissionGuidanceController;

// The guidance panel's content: one of four layouts chosen from the controller's state,
// built again whenever the controller or the interface language changes. Keeps no state.
class PermissionGuidanceView final : public QWidget {
    Q_OBJECT
public:
    enum class Layout { dragEntry, granted, compactStacked, compactInline, full };

    PermissionGuidanceView(PermissionGuidanceController* controller, QWidget* parent = nullptr,
                           InterfaceLanguagePreferences* language = nullptr);

    Layout layout() const { return m_layout; }
    // The parts of the current layout (null when it has none).
    QPushButton* reopenButton() const { return m_reopenButton; }
    QLabel* instructionLabel() const { return m_instruction; }
    QLabel* feedbackLabel() const { return m_feedback; }
    PermissionAppDragTile* dragTile() const { return m_tile; }
    PermissionDragDemonstration* demonstration() const { return m_demonstration; }

    static Layout chooseLayout(const PermissionGuidanceController& controller);

private:
    void rebuild();
    void languageChanged();
    QPushButton* makeReopenButton(bool fixedSize);
    QLabel* makeInstruction(const QString& text, int pixelSize, bool headline);

    PermissionGuidanceController* m_controller;
    Layout m_layout = Layout::full;
    QPointer<QWidget> m_content;
    QPointer<QPushButton> m_reopenButton;
    QPointer<QLabel> m_instruction;
    QPointer<QLabel> m_feedback;
    QPointer<PermissionAppDragTile> m_tile;
    QPointer<PermissionDragDemonstration> m_demonstration;
};
