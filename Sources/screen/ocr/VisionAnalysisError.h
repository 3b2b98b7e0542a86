#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Why a screen-vision request gave no answer. `errorDescription()` is the text users see.
class VisionAnalysisError : public std::exception {
public:
    enum class Case { requestFailed, missingAPIKey, emptyResponse };

    static VisionAnalysisError requestFailed(QString message) { return {Case::requestFailed, std::move(message)}; }
    // Names the key file to fill in.
    static VisionAnalysisError missingAPIKey(const QString& keyFilePath);
    static VisionAnalysisError emptyResponse();

    Case kind() const { return m_case; }
    bool is(Case c) const { return m_case == c; }
    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    VisionAnalysisError(Case c, QString description);

    Case m_case;
    QString m_description;
    QByteArray m_utf8;
};

// The screenshot file could not be read; nothing was sent.
class VisionScreenshotReadError : public std::exception {
public:
    // `reason` says why when known, else the path is named.
    VisionScreenshotReadError(const QString& path, const QString& reason);

    const QString& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};
