#pragma once

#include "platform/screen/TextRecognizer.h"

// Text recognition with Tesseract on this machine. Each thread keeps its own initialised
// engine per language set (starting one takes about half a second). "accurate" and
// "fast" are the same engine here.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    // `dataFolder`: the folder holding the *.traineddata files; empty for $TESSDATA_PREFIX
    // or the Debian packages' folder.
    explicit TesseractTextRecognizer(QString dataFolder = {});

    QList<QList<RecognizedTextLine>> recognize(
        const QString& imagePath, const QList<TextRecognitionRequest>& requests) override;

    // "chi_sim+eng" for {"zh-Hans", "en-US"}; throws languageUnsupported.
    static QString engineLanguages(const QStringList& languages);
    // The Debian package with an engine language's data: "tesseract-ocr-chi-sim".
    static QString packageForLanguage(const QString& engineLanguage);

private:
    QString m_dataFolder;
};
