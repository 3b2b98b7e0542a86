#pragma once

#include "configuration/AppBuildMetadata.h"
#include "diagnostics/HiddenLoggingGesture.h"

#include <QWidget>

class AssistantStore;
class Clock;
class FeedbackButton;
class QLabel;
class QVBoxLayout;
class SidebarButton;

// The left column of the main window: the product title (six quick clicks switch the
// diagnostic logging mode), the logging badge, one row per visible section, the kept texts
// when given, where the data is kept, and the build label.
class SidebarView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 260;

    // The column takes `keptTexts` (the list of texts not delivered), when given.
    SidebarView(AssistantStore& store, AppBuildMetadata metadata, const Clock& clock, QWidget* keptTexts = nullptr,
                QWidget* parent = nullptr);

    // Test face.
    FeedbackButton* titleButton() const { return m_title; }
    QLabel* loggingBadge() const { return m_badge; }
    QList<SidebarButton*> rows() const { return m_rows; }
    QLabel* storageNote() const { return m_storageNote; }
    QLabel* buildLabel() const { return m_build; }

private:
    void titleClicked();
    void rebuildRows();
    void retranslate();

    AssistantStore& m_store;
    AppBuildMetadata m_metadata;
    const Clock& m_clock;
    HiddenLoggingGesture m_gesture;
    FeedbackButton* m_title;
    QLabel* m_badge;
    QVBoxLayout* m_rowsLayout;
    QList<SidebarButton*> m_rows;
    QLabel* m_storageTitle;
    QLabel* m_storageNote;
    QLabel* m_build;
};
