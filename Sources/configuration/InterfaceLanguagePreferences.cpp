#include "configuration/InterfaceLanguagePreferences.h"

#include "platform/linux/SettingsUserDefaults.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <mutex>

namespace {

std::mutex sharedMutex;
std::shared_ptr<UserDefaults> sharedDefaults;
bool sharedCreated = false;

} // namespace

InterfaceLanguagePreferences::InterfaceLanguagePreferences(std::shared_ptr<UserDefaults> defaults,
                                                           PreferredLanguages preferredLanguages, QObject* parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_preferredLanguages(std::move(preferredLanguages))
{
    const std::optional<QString> stored = m_defaults->stringValue(key);
    const InterfaceLanguage selection =
        stored ? interfaceLanguageFromString(*stored).value_or(InterfaceLanguage::System) : InterfaceLanguage::System;
    m_selection = selection;
    m_resolvedLanguage = resolve(selection);
    observeSystemLocale();
}

InterfaceLanguagePreferences::~InterfaceLanguagePreferences()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

InterfaceLanguagePreferences& InterfaceLanguagePreferences::shared()
{
    static InterfaceLanguagePreferences* instance = [] {
        std::lock_guard lock(sharedMutex);
        sharedCreated = true;
        auto defaults = sharedDefaults ? sharedDefaults : std::make_shared<SettingsUserDefaults>();
        auto* preferences = new InterfaceLanguagePreferences(std::move(defaults));
        // Made on first use, possibly off the main thread; it belongs to the main thread.
        if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() != QThread::currentThread()) {
            preferences->moveToThread(app->thread());
            QMetaObject::invokeMethod(preferences, [preferences] { preferences->observeSystemLocale(); },
                                      Qt::QueuedConnection);
        }
        return preferences;
    }();
    return *instance;
}

void InterfaceLanguagePreferences::useDefaultsForShared(std::shared_ptr<UserDefaults> defaults)
{
    std::lock_guard lock(sharedMutex);
    if (!sharedCreated)
        sharedDefaults = std::move(defaults);
}

void InterfaceLanguagePreferences::observeSystemLocale()
{
    // The platform announces a new system locale with a locale-change event to the application.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread())
        app->installEventFilter(this);
}

void InterfaceLanguagePreferences::select(InterfaceLanguage language)
{
    m_defaults->setValue(key, toString(language));
    m_selection = language;
    emit selectionChanged(language);
    const InterfaceLanguage resolved = resolve(language);
    m_resolvedLanguage = resolved;
    emit resolvedLanguageChanged(resolved);
}

void InterfaceLanguagePreferences::systemLocaleDidChange()
{
    if (m_selection.load() != InterfaceLanguage::System)
        return;
    const InterfaceLanguage resolved = resolve(InterfaceLanguage::System);
    m_resolvedLanguage = resolved;
    emit resolvedLanguageChanged(resolved);
}

bool InterfaceLanguagePreferences::eventFilter(QObject* watched, QEvent* event)
{
    // The application passes the event on to every widget; react once, to the application's copy.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance())
        systemLocaleDidChange();
    return QObject::eventFilter(watched, event);
}

InterfaceLanguage InterfaceLanguagePreferences::resolve(InterfaceLanguage language) const
{
    if (language != InterfaceLanguage::System)
        return language;
    return resolveInterfaceLanguage(m_preferredLanguages ? m_preferredLanguages() : QStringList());
}
