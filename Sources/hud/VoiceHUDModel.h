#pragma once

#include "model/AppSection.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <optional>

// The observable state of one HUD presentation. The controller writes it, the view draws
// it. Translation targets are held by their language identifier ("en-US", "zh-Hans").
class VoiceHUDModel final : public QObject {
    Q_OBJECT
public:
    enum class Phase { priming, listening, processing, failed };

    explicit VoiceHUDModel(QDateTime createdAt = QDateTime::currentDateTimeUtc(), QObject* parent = nullptr);

    InputMode mode() const { return m_mode; }
    Phase phase() const { return m_phase; }
    // Not drawn: primed at key-down and the start press has not come yet.
    bool isShortcutPending() const { return m_isShortcutPending; }
    QString status() const { return m_status; }
    QString transcript() const { return m_transcript; }
    QStringList translationLanguages() const { return m_translationLanguages; }
    QString translationLanguage() const { return m_translationLanguage; }
    std::optional<QString> sessionTranslationLanguage() const { return m_sessionTranslationLanguage; }
    bool translationFailed() const { return m_translationFailed; }
    QDateTime processingStartedAt() const { return m_processingStartedAt; }
    // A short message drawn over the pill for a moment (a refused press); empty: none.
    QString notice() const { return m_notice; }
    // The caption of the failure row's copy button (a catalogue text); empty: no button.
    QString copyLabel() const { return m_copyLabel; }

    // Each setter notifies only when the value changes.
    void setMode(InputMode mode);
    void setPhase(Phase phase);
    void setShortcutPending(bool pending) { m_isShortcutPending = pending; }
    void setStatus(const QString& status);
    void setTranscript(const QString& transcript);
    void setTranslationLanguages(const QStringList& languages);
    void setTranslationLanguage(const QString& language);
    void setSessionTranslationLanguage(const std::optional<QString>& language);
    void setTranslationFailed(bool failed);
    void setProcessingStartedAt(const QDateTime& at);
    void setNotice(const QString& notice);
    void setCopyLabel(const QString& label);

signals:
    void changed();

private:
    template <typename T>
    void assign(T& field, const T& value);

    InputMode m_mode = InputMode::voice;
    Phase m_phase = Phase::listening;
    bool m_isShortcutPending = false;
    QString m_status;
    QString m_transcript;
    QStringList m_translationLanguages;
    QString m_translationLanguage;
    std::optional<QString> m_sessionTranslationLanguage;
    bool m_translationFailed = false;
    QDateTime m_processingStartedAt;
    QString m_notice;
    QString m_copyLabel;
};

template <>
struct EnumTraits<VoiceHUDModel::Phase> {
    static constexpr const char* typeName = "VoiceHUDModel.Phase";
    static constexpr EnumName<VoiceHUDModel::Phase> names[] = {
        {VoiceHUDModel::Phase::priming, "priming"},
        {VoiceHUDModel::Phase::listening, "listening"},
        {VoiceHUDModel::Phase::processing, "processing"},
        {VoiceHUDModel::Phase::failed, "failed"},
    };
};
