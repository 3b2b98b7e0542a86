#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Why a translation failed; nothing of a failed translation is inserted.
class VoiceTranslationError : public std::exception {
public:
    enum class Case { requestFailed, emptyInput, emptyResponse, incompleteResponse, missingAPIKey };

    explicit VoiceTranslationError(Case c, QString message = {});
    static VoiceTranslationError requestFailed(QString message) { return VoiceTranslationError(Case::requestFailed, std::move(message)); }
    // keyFolder: the data folder the user puts the key in; empty where the service's
    // configuration owns the key (an administrator sets it up).
    static VoiceTranslationError missingAPIKey(QString keyFolder) { return VoiceTranslationError(Case::missingAPIKey, std::move(keyFolder)); }

    Case kind() const { return m_case; }
    bool is(Case c) const { return m_case == c; }
    const QString& message() const { return m_message; }
    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Case m_case;
    QString m_message;
    QString m_description;
    QByteArray m_utf8;
};
