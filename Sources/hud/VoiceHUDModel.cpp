/*
 * Holds the HUD's state and announces changes through one signal without saying which field
 * changed, so a listener reads again whatever it needs. The setters below share assign; the
 * pending flag in the header bypasses it and stays silent.
 */
#include "hud/VoiceHUDModel.h"

#include "configuration/L10n.h"

VoiceHUDModel::VoiceHUDModel(QDateTime createdAt, QObject* parent)
    : QObject(parent)
    , m_status(QStringLiteral(L10N_MARK("正在听...")))
    , m_processingStartedAt(std::move(createdAt))
{
}

template <typename T>
void VoiceHUDModel::assign(T& field, const T& value)
{
    // Stores before it emits, because directly connected slots run inside the emit and read the
    // new value. Several setters in a row cause one full notification each, with the fields half
    // updated in between.
    if (field == value)
        return;
    field = value;
    emit changed();
}

void VoiceHUDModel::setMode(InputMode mode) { assign(m_mode, mode); }
void VoiceHUDModel::setPhase(Phase phase) { assign(m_phase, phase); }
void VoiceHUDModel::setStatus(const QString& status) { assign(m_status, status); }
void VoiceHUDModel::setTranscript(const QString& transcript) { assign(m_transcript, transcript); }
void VoiceHUDModel::setTranslationLanguages(const QStringList& languages) { assign(m_translationLanguages, languages); }
void VoiceHUDModel::setTranslationLanguage(const QString& language) { assign(m_translationLanguage, language); }
void VoiceHUDModel::setSessionTranslationLanguage(const std::optional<QString>& language)
{
    assign(m_sessionTranslationLanguage, language);
}
void VoiceHUDModel::setTranslationFailed(bool failed) { assign(m_translationFailed, failed); }
void VoiceHUDModel::setProcessingStartedAt(const QDateTime& at) { assign(m_processingStartedAt, at); }
void VoiceHUDModel::setNotice(const QString& notice) { assign(m_notice, notice); }
void VoiceHUDModel::setCopyLabel(const QString& label) { assign(m_copyLabel, label); }
