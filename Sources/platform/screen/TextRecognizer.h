#pragma once

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

// One line of recognised text. `box` is in fractions of the recognised area (the
// request's region, or the whole image without one), origin at its top-left corner.
struct RecognizedTextLine {
    QString text;
    // 0 to 1.
    double confidence = 0;
    QRectF box;
    friend bool operator==(const RecognizedTextLine&, const RecognizedTextLine&) = default;
};

enum class TextRecognitionLevel { accurate, fast };

struct TextRecognitionRequest {
    // Fractions of the image, top-left origin; none for the whole image.
    std::optional<QRectF> region;
    // "zh-Hans", "en-US", ...
    QStringList languages;
    TextRecognitionLevel level = TextRecognitionLevel::accurate;
    // Lines lower than this fraction of the recognised area's height are dropped.
    double minimumTextHeight = 0;
    bool usesLanguageCorrection = true;
};

class TextRecognitionError : public std::exception {
public:
    enum class Kind { imageUnreadable, languageUnsupported, languageDataMissing, engineFailed };

    TextRecognitionError(Kind kind, QString message);

    Kind kind() const { return m_kind; }
    // English; for a missing language it names the package that provides it.
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};

// On-device text recognition of an image file. Blocking; any thread, several at once.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // Runs every request on one reading of the image; one list of lines per request, in
    // the engine's order. Throws TextRecognitionError.
    virtual QList<QList<RecognizedTextLine>> recognize(
        const QString& imagePath, const QList<TextRecognitionRequest>& requests) = 0;
};
