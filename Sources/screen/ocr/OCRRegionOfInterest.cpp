#include "screen/ocr/OCRRegionOfInterest.h"

QString OCRRegionOfInterest::fingerprint(const std::optional<OCRRegionOfInterest>& region)
{
    if (!region)
        return QStringLiteral("full");
    return QString::asprintf("x%.4f-y%.4f-w%.4f-h%.4f", region->x, region->top, region->width, region->height);
}

std::optional<OCRRegionOfInterest> OCRRegionOfInterest::forProfile(const LocalAppProfile& profile)
{
    if (profile.surface != LocalAppSurface::conversation && profile.surface != LocalAppSurface::aiConversation)
        return std::nullopt;
    // Telegram is read whole.
    if (profile.id == QLatin1String("telegram"))
        return std::nullopt;
    double height = profile.composerMinY;
    if (height > 0.96)
        height = 0.96;
    else if (height <= 0)
        return std::nullopt;
    return OCRRegionOfInterest {profile.contentPaneMinX, 0,
        std::max(profile.contentPaneMaxX - profile.contentPaneMinX, 0.1), height};
}
