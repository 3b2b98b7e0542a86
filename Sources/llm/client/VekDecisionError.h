/*
 * Defines an exception that pairs a case for program logic with a ready message for people.
 * Callers create it through the static functions, since the constructor is private, and each
 * function fixes which cases carry a detail.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Errors of the decision-service client; texts follow the model client's pattern.
class VekDecisionError : public std::exception {
public:
    enum class Case { invalidRequest, decodingFailed, requestFailed, missingAPIKey, invalidResponse };

    static VekDecisionError invalidRequest(QString message) { return {Case::invalidRequest, std::move(message)}; }
    static VekDecisionError decodingFailed(QString detail) { return {Case::decodingFailed, std::move(detail)}; }
    static VekDecisionError requestFailed(QString detail) { return {Case::requestFailed, std::move(detail)}; }
    static VekDecisionError missingAPIKey() { return {Case::missingAPIKey, {}}; }
    static VekDecisionError invalidResponse() { return {Case::invalidResponse, {}}; }

    Case kind() const { return m_case; }
    const QString& detail() const { return m_detail; }
    const QString& errorDescription() const { return m_description; }
    // The pointer refers to `m_utf8` and is valid only while this error object exists.
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    VekDecisionError(Case c, QString detail);

    // Members are initialised in this order, and each text is derived from the ones above it.
    Case m_case;
    QString m_detail;
    QString m_description;
    QByteArray m_utf8;
};
