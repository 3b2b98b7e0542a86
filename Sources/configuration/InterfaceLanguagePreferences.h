#pragma once

#include "configuration/InterfaceLanguage.h"
#include "platform/UserDefaults.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

// The user's choice of interface language and the language in effect. Views connect
// to `resolvedLanguageChanged` and re-translate their texts.
class InterfaceLanguagePreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(InterfaceLanguage selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(InterfaceLanguage resolvedLanguage READ resolvedLanguage NOTIFY resolvedLanguageChanged)

public:
    static inline const QString key = QStringLiteral("Orvane.interfaceLanguage");

    using PreferredLanguages = std::function<QStringList()>;

    // Reads the stored selection (unknown or missing values read as `System`, and are
    // left as stored) and follows the system's locale changes.
    explicit InterfaceLanguagePreferences(std::shared_ptr<UserDefaults> defaults,
                                          PreferredLanguages preferredLanguages = systemPreferredLanguages,
                                          QObject* parent = nullptr);
    ~InterfaceLanguagePreferences() override;

    // The one instance of the program, made on first use with the defaults given to
    // `useDefaultsForShared` (the installed user defaults otherwise).
    static InterfaceLanguagePreferences& shared();
    // Must run before the first use of `shared()`; later calls change nothing.
    static void useDefaultsForShared(std::shared_ptr<UserDefaults> defaults);

    // Safe to read from any thread.
    InterfaceLanguage selection() const { return m_selection.load(); }
    InterfaceLanguage resolvedLanguage() const { return m_resolvedLanguage.load(); }

    // Stores the choice and publishes both values, changed or not.
    void select(InterfaceLanguage language);
    // The system's preferred languages changed; re-resolves while following the system.
    void systemLocaleDidChange();

signals:
    void selectionChanged(InterfaceLanguage selection);
    void resolvedLanguageChanged(InterfaceLanguage resolvedLanguage);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void observeSystemLocale();
    InterfaceLanguage resolve(InterfaceLanguage language) const;

    std::shared_ptr<UserDefaults> m_defaults;
    PreferredLanguages m_preferredLanguages;
    std::atomic<InterfaceLanguage> m_selection {InterfaceLanguage::System};
    std::atomic<InterfaceLanguage> m_resolvedLanguage {InterfaceLanguage::English};
};
