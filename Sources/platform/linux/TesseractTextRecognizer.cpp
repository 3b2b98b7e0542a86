#include "platform/linux/TesseractTextRecognizer.h"

#include <QFileInfo>
#include <QImage>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <dlfcn.h>
#include <utility>

namespace {

// Debian's Tesseract runs OpenMP. With a free choice of threads a busy machine made one
// screenshot take seconds instead of a fifth of one, so every thread that recognizes keeps
// its parallel regions to itself. Tesseract asks for fixed thread counts in places, which
// only the nesting limit overrides; the runtime is the one Tesseract brought in, and a
// Tesseract built without OpenMP has none.
void keepOpenMpToThisThread()
{
    thread_local bool done = false;
    if (std::exchange(done, true))
        return;
    using SetLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
        set(0);
}

const QString defaultDataFolder = QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");

QString resolvedDataFolder(const QString& configured)
{
    if (!configured.isEmpty())
        return configured;
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    return prefix.isEmpty() ? defaultDataFolder : prefix;
}

struct EngineDeleter {
    void operator()(tesseract::TessBaseAPI* api) const
    {
        api->End();
        delete api;
    }
};
using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

// One engine per thread and (data folder, languages): an engine is not shareable between
// threads, and starting one is slow.
tesseract::TessBaseAPI& engineFor(const QString& dataFolder, const QString& languages)
{
    keepOpenMpToThisThread();
    thread_local std::map<std::pair<QString, QString>, Engine> engines;
    const auto key = std::pair {dataFolder, languages};
    if (const auto found = engines.find(key); found != engines.end())
        return *found->second;
    for (const QString& language : languages.split(u'+')) {
        if (!QFileInfo(dataFolder + u'/' + language + QStringLiteral(".traineddata")).isFile()) {
            throw TextRecognitionError(TextRecognitionError::Kind::languageDataMissing,
                QStringLiteral("text recognition data \"%1\" is missing in %2: install the Debian package %3")
                    .arg(language, dataFolder, TesseractTextRecognizer::packageForLanguage(language)));
        }
    }
    Engine engine(new tesseract::TessBaseAPI());
    // Tesseract's own chatter ("Estimating resolution ...") stays off standard error.
    engine->SetVariable("debug_file", "/dev/null");
    if (engine->Init(dataFolder.toLocal8Bit().constData(), languages.toLatin1().constData(), tesseract::OEM_LSTM_ONLY) != 0) {
        throw TextRecognitionError(TextRecognitionError::Kind::engineFailed,
            QStringLiteral("Tesseract could not start with %1 from %2").arg(languages, dataFolder));
    }
    engine->SetVariable("debug_file", "/dev/null");
    return *engines.emplace(key, std::move(engine)).first->second;
}

bool isWideCharacter(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Words of Chinese text come back one by one; only Latin neighbours get a space.
void appendWord(QString& text, const QString& word)
{
    if (!text.isEmpty() && !word.isEmpty()) {
        const char32_t last = QStringView(text).right(text.back().isLowSurrogate() ? 2 : 1).toUcs4().value(0);
        const char32_t first = QStringView(word).left(word.front().isHighSurrogate() ? 2 : 1).toUcs4().value(0);
        if (!isWideCharacter(last) && !isWideCharacter(first))
            text += u' ';
    }
    text += word;
}

struct Piece {
    QString text;
    QRect box;
    double confidenceSum = 0;
    int words = 0;
};

QList<RecognizedTextLine> readLines(tesseract::TessBaseAPI& engine, const QSize& size, double minimumTextHeight)
{
    QList<RecognizedTextLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (!it)
        return lines;
    const auto finish = [&](const Piece& piece) {
        const QString text = piece.text.trimmed();
        if (text.isEmpty() || piece.words == 0)
            return;
        const QRectF box(double(piece.box.x()) / size.width(), double(piece.box.y()) / size.height(),
            double(piece.box.width()) / size.width(), double(piece.box.height()) / size.height());
        if (box.height() < minimumTextHeight)
            return;
        lines.append({text, std::clamp(piece.confidenceSum / piece.words / 100.0, 0.0, 1.0), box});
    };
    do {
        if (it->Empty(tesseract::RIL_TEXTLINE))
            continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
        // Tesseract joins texts far apart on one row ("chat title ... search"): a gap
        // wider than this starts another line.
        const double widestGap = 1.5 * std::max(1, bottom - top);
        Piece piece;
        do {
            std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
            const QString text = QString::fromUtf8(word.get()).trimmed();
            if (!text.isEmpty()) {
                it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
                const QRect box(QPoint(left, top), QPoint(right - 1, bottom - 1));
                if (piece.words > 0 && box.left() - piece.box.right() > widestGap) {
                    finish(piece);
                    piece = Piece();
                }
                appendWord(piece.text, text);
                piece.box = piece.words == 0 ? box : piece.box.united(box);
                piece.confidenceSum += it->Confidence(tesseract::RIL_WORD);
                ++piece.words;
            }
        } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) && it->Next(tesseract::RIL_WORD));
        finish(piece);
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

QRect pixelRect(const QRectF& region, const QSize& size)
{
    const int left = int(std::floor(region.left() * size.width()));
    const int top = int(std::floor(region.top() * size.height()));
    const int right = int(std::ceil(region.right() * size.width()));
    const int bottom = int(std::ceil(region.bottom() * size.height()));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(QRect(QPoint(0, 0), size));
}

} // namespace

TesseractTextRecognizer::TesseractTextRecognizer(QString dataFolder)
    : m_dataFolder(std::move(dataFolder))
{
}

QString TesseractTextRecognizer::engineLanguages(const QStringList& languages)
{
    static const std::pair<const char*, const char*> table[] = {
        {"zh-hans", "chi_sim"}, {"zh-cn", "chi_sim"}, {"zh-sg", "chi_sim"}, {"zh-hant", "chi_tra"},
        {"zh-tw", "chi_tra"}, {"zh-hk", "chi_tra"}, {"en", "eng"}, {"ja", "jpn"}, {"ko", "kor"},
    };
    QStringList engine;
    for (const QString& language : languages) {
        const QString code = language.toLower().replace(u'_', u'-');
        QString found;
        for (const auto& [prefix, name] : table) {
            const QString p = QLatin1String(prefix);
            if (code == p || code.startsWith(p + u'-')) {
                found = QLatin1String(name);
                break;
            }
        }
        if (found.isEmpty()) {
            throw TextRecognitionError(TextRecognitionError::Kind::languageUnsupported,
                QStringLiteral("no text recognition for language \"%1\"").arg(language));
        }
        if (!engine.contains(found))
            engine.append(found);
    }
    return engine.isEmpty() ? QStringLiteral("eng") : engine.join(u'+');
}

QString TesseractTextRecognizer::packageForLanguage(const QString& engineLanguage)
{
    return QStringLiteral("tesseract-ocr-") + QString(engineLanguage).replace(u'_', u'-');
}

QList<QList<RecognizedTextLine>> TesseractTextRecognizer::recognize(
    const QString& imagePath, const QList<TextRecognitionRequest>& requests)
{
    // Languages first: a missing package is reported even for an unreadable image.
    QList<tesseract::TessBaseAPI*> engines;
    for (const TextRecognitionRequest& request : requests)
        engines.append(&engineFor(resolvedDataFolder(m_dataFolder), engineLanguages(request.languages)));

    const QImage image = QImage(imagePath).convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull()) {
        throw TextRecognitionError(TextRecognitionError::Kind::imageUnreadable,
            QStringLiteral("cannot read image %1").arg(imagePath));
    }
    QList<QList<RecognizedTextLine>> results;
    for (qsizetype index = 0; index < requests.size(); ++index) {
        const TextRecognitionRequest& request = requests.at(index);
        // A cropped copy: recognising a rectangle of the whole image found nothing where
        // the same pixels on their own were read.
        const QRect area = request.region ? pixelRect(*request.region, image.size()) : image.rect();
        if (area.isEmpty()) {
            results.append(QList<RecognizedTextLine>());
            continue;
        }
        const QImage crop = image.copy(area);
        tesseract::TessBaseAPI& engine = *engines.at(index);
        engine.SetImage(crop.constBits(), crop.width(), crop.height(), 1, int(crop.bytesPerLine()));
        engine.SetSourceResolution(96);
        if (engine.Recognize(nullptr) != 0) {
            engine.Clear();
            throw TextRecognitionError(TextRecognitionError::Kind::engineFailed,
                QStringLiteral("Tesseract failed on %1").arg(imagePath));
        }
        results.append(readLines(engine, crop.size(), request.minimumTextHeight));
        engine.Clear();
    }
    return results;
}
