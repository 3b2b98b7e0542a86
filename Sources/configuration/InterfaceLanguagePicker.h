#pragma once

#include "configuration/InterfaceLanguagePreferences.h"

#include <QComboBox>

class QWidget;

// The pop-up menu of the settings page that chooses the interface language: "跟随系统"
// (in the current language) and then the ten languages in their own names.
class InterfaceLanguagePicker : public QComboBox {
    Q_OBJECT

public:
    explicit InterfaceLanguagePicker(InterfaceLanguagePreferences& preferences = InterfaceLanguagePreferences::shared(),
                                     QWidget* parent = nullptr);

private:
    void rebuild();
    void showSelection();

    InterfaceLanguagePreferences& m_preferences;
};

// Gives a window's widget tree the resolved interface language as its locale and keeps
// it current when the language changes.
void applyInterfaceLanguage(QWidget* root,
                            InterfaceLanguagePreferences& preferences = InterfaceLanguagePreferences::shared());
