#pragma once

#include "platform/input/KeyCaptureTaps.h"

#include <QByteArray>
#include <QString>

#include <memory>

class InjectedKeyRegistry;

// The key-capture watchers on X11: XInput2 raw key events of the whole display on a
// connection of their own (nothing is grabbed, so every application still gets its keys
// and combinations another client grabbed are seen too). Physical keyboards are
// `hardware`, the XTEST device `session`; keys this process announced to `injected` carry
// its process id. Key numbers are key positions (the key that plays Fn is 63). Keys are
// reported only while the keyboard focus is in a window of this process.
class X11KeyCaptureTaps final : public KeyCaptureTaps {
public:
    X11KeyCaptureTaps(QString functionKeyName, QByteArray displayName = {}, std::shared_ptr<InjectedKeyRegistry> injected = {});
    ~X11KeyCaptureTaps() override;

    std::unique_ptr<Watch> watch(Callback callback) override;

private:
    QString m_functionKeyName;
    QByteArray m_displayName;
    std::shared_ptr<InjectedKeyRegistry> m_injected;
};
