#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QWidget>

class AppLogger;
class ApplicationBundle;

// The product logo, in colour or as a monochrome shape in the text colour; a drawn
// sparkle when its image is missing.
class BrandLogo final : public QWidget {
public:
    static constexpr const char* colourImageName = "VocariLogoColor";
    static constexpr const char* monochromeImageName = "VocariLogoMonochrome";

    // The logo images of a bundle's "Images" folder, each read once; a missing one is
    // logged once and stays missing.
    class Images {
    public:
        Images(const ApplicationBundle& bundle, AppLogger& logger) : m_bundle(bundle), m_logger(logger) {}
        static Images& shared();
        // Null when missing.
        QImage image(const QString& name);

    private:
        const ApplicationBundle& m_bundle;
        AppLogger& m_logger;
        QMutex m_mutex;
        QHash<QString, QImage> m_loaded;
    };

    explicit BrandLogo(bool monochrome, Images* images = nullptr, QWidget* parent = nullptr);

    // Whether the image is shown (else the sparkle).
    bool showsImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_monochrome;
    Images& m_images;
};
