#pragma once

#include "platform/input/KeyboardEventTap.h"

#include <QList>
#include <QMutex>

#include <map>

// Key-event taps a test scripts: trust, refused creations, taps that will not enable,
// events it delivers (on the test's thread) and the verdicts they got.
class SimulatedKeyboardEventTaps final : public KeyboardEventTaps {
public:
    class Tap;

    ~SimulatedKeyboardEventTaps() override;
    bool isTrusted() const override;
    std::unique_ptr<KeyboardEventTap> create(KeyboardEventLayer layer, Callback callback, QThread* thread) override;
    QString dictationKeyTitle() const override;
    QString desktopShortcutsProblem() const override;
    std::optional<QMap<QString, QString>> desktopKeyTitles() const override;

    // Test face.
    void setTrusted(bool trusted);
    void setDictationKeyTitle(const QString& title);
    void setDesktopShortcutsProblem(const QString& problem);
    void setDesktopKeyTitles(std::optional<QMap<QString, QString>> titles);
    // The next `count` creations of the layer fail.
    void failCreations(KeyboardEventLayer layer, int count);
    // The layer's taps, the live one included, stay off after enable().
    void setEnableFails(KeyboardEventLayer layer, bool fails);
    int creations(KeyboardEventLayer layer) const;
    // The layer's live tap, or null.
    Tap* tap(KeyboardEventLayer layer) const;
    // Delivers an event at the layer; pass when the layer has no valid, enabled tap.
    KeyboardEventVerdict deliver(KeyboardEventLayer layer, const KeyboardEvent& event);
    // The system switches the layer's tap off and sends the notice.
    void disable(KeyboardEventLayer layer, std::uint32_t noticeType = KeyboardEvent::tapDisabledByTimeout);
    struct Verdict {
        KeyboardEventLayer layer;
        KeyboardEvent event;
        KeyboardEventVerdict verdict;
    };
    QList<Verdict> verdicts() const;

    class Tap final : public KeyboardEventTap {
    public:
        Tap(SimulatedKeyboardEventTaps& owner, KeyboardEventLayer layer, Callback callback, bool enableFails);
        ~Tap() override;
        bool isValid() const override;
        bool isEnabled() const override;
        void enable() override;
        void invalidate() override;
        // Test face.
        void setValid(bool valid);
        void setEnabled(bool enabled);

    private:
        friend class SimulatedKeyboardEventTaps;
        SimulatedKeyboardEventTaps* m_owner;
        KeyboardEventLayer m_layer;
        Callback m_callback;
        bool m_enableFails;
        bool m_valid = true;
        bool m_enabled = false;
    };

private:
    mutable QMutex m_mutex;
    bool m_trusted = true;
    QString m_dictationKeyTitle;
    QString m_desktopShortcutsProblem;
    std::optional<QMap<QString, QString>> m_desktopKeyTitles;
    std::map<KeyboardEventLayer, int> m_failures;
    std::map<KeyboardEventLayer, bool> m_enableFails;
    std::map<KeyboardEventLayer, int> m_creations;
    std::map<KeyboardEventLayer, Tap*> m_taps;
    QList<Verdict> m_verdicts;
};

class SimulatedSystemFnSetting final : public SystemFnSetting {
public:
    std::optional<qint64> read() override;
    bool write(qint64 value, QString* error) override;
    // Test face.
    void setStored(std::optional<qint64> value);
    void setWriteFails(bool fails);

private:
    QMutex m_mutex;
    std::optional<qint64> m_stored;
    bool m_writeFails = false;
};
