#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

class QComboBox;
class QBoxLayout;
class QLabel;
class QVBoxLayout;

// The three fonts of the settings page.
namespace SettingsStyle {
QFont bodyFont();   // 14 pt regular
QFont labelFont();  // 14 pt medium
QFont detailFont(); // 12 pt regular
// A wrapping line in the detail font, grey, or red for an error.
QLabel* detailLabel(const QString& text, bool error = false, QWidget* parent = nullptr);
// Keeps the menu at least as wide as its longest item needs in the current style and font,
// so no choice is shown cut.
void fitToItems(QComboBox* menu);
} // namespace SettingsStyle

// A titled part of the settings page: symbol and title (translated), a divider, the content.
class SettingsSection final : public QWidget {
    Q_OBJECT
public:
    // `symbol` empty: the title alone, without an empty slot.
    SettingsSection(const QString& title, const QString& symbol, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }
    QLabel* titleLabel() const { return m_title; }

private:
    QLabel* m_title;
    QVBoxLayout* m_content;
};

// A setting with its title and wrapping explanation on the left and its control in a
// column 300 points wide on the right; in a row too narrow for both, the control goes
// under the texts.
class SettingsPreferenceRow final : public QWidget {
    Q_OBJECT
public:
    // The control column's width, unless the control needs more.
    static constexpr int controlWidth = 300;
    // The least the texts keep beside the control.
    static constexpr int textWidth = 160;
    SettingsPreferenceRow(const QString& title, const QString& subtitle, QWidget* control, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    bool stacked() const;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_subtitle;
    QBoxLayout* m_row;
    QWidget* m_holder;
};
