#pragma once

#include "platform/screen/RegionSelector.h"
#include "platform/screen/ScreenGrabber.h"

#include <chrono>
#include <memory>

// The screens frozen in a full-screen window on top with the focus, keyboard and pointer
// grabbed where the server allows; the user drags a rectangle and its cut-out is the
// picture. Esc, a right click or `idleLimit` without input cancel.
class OverlayRegionSelector final : public RegionSelector {
public:
    OverlayRegionSelector(std::shared_ptr<ShareableContent> content, std::shared_ptr<ScreenGrabber> grabber,
                          std::chrono::milliseconds idleLimit = std::chrono::seconds(120));

    QCoro::Task<std::optional<QImage>> selectRegion() override;

private:
    std::shared_ptr<ShareableContent> m_content;
    std::shared_ptr<ScreenGrabber> m_grabber;
    std::chrono::milliseconds m_idleLimit;
};
