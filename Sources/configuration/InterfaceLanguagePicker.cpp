#include "configuration/InterfaceLanguagePicker.h"

#include "configuration/L10n.h"
#include "configuration/PlainText.h"

#include <QLocale>
#include <QSignalBlocker>

InterfaceLanguagePicker::InterfaceLanguagePicker(InterfaceLanguagePreferences& preferences, QWidget* parent)
    : QComboBox(parent)
    , m_preferences(preferences)
{
    QFont pickerFont = font();
    pickerFont.setPointSize(14);
    pickerFont.setWeight(QFont::Normal);
    setFont(pickerFont);
    rebuild();
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (const auto language = interfaceLanguageFromString(itemData(index).toString()))
            m_preferences.select(*language);
    });
    connect(&m_preferences, &InterfaceLanguagePreferences::selectionChanged, this, [this] { showSelection(); });
    connect(&m_preferences, &InterfaceLanguagePreferences::resolvedLanguageChanged, this, [this] { rebuild(); });
}

void InterfaceLanguagePicker::rebuild()
{
    const QSignalBlocker blocker(this);
    clear();
    // The title is not shown; it names the control for accessibility.
    const InterfaceLanguage resolved = m_preferences.resolvedLanguage();
    const QString title = L10n::text(QStringLiteral("界面语言"), resolved, L10n::catalog());
    setAccessibleName(title);
    setToolTip(PlainText::toolTip(title));
    setObjectName(QStringLiteral("interface-language-") + toString(resolved));
    for (const InterfaceLanguage language : allInterfaceLanguages()) {
        const QString name = language == InterfaceLanguage::System
            ? L10n::text(QStringLiteral("跟随系统"), resolved, L10n::catalog())
            : nativeName(language);
        addItem(name, toString(language));
    }
    showSelection();
}

void InterfaceLanguagePicker::showSelection()
{
    const QSignalBlocker blocker(this);
    setCurrentIndex(findData(toString(m_preferences.selection())));
}

void applyInterfaceLanguage(QWidget* root, InterfaceLanguagePreferences& preferences)
{
    const auto setLocale = [root](InterfaceLanguage language) { root->setLocale(QLocale(toString(language))); };
    setLocale(preferences.resolvedLanguage());
    QObject::connect(&preferences, &InterfaceLanguagePreferences::resolvedLanguageChanged, root, setLocale);
}
