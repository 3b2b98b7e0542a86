#pragma once

#include "platform/screen/RegionSelector.h"

#include <QString>

// A region selection answered at once with a scripted picture; none means cancelled.
class SimulatedRegionSelector final : public RegionSelector {
public:
    QCoro::Task<std::optional<QImage>> selectRegion() override;

    // Test face.
    void setSelection(std::optional<QImage> picture) { m_picture = std::move(picture); }
    void setLaunchFailure(std::optional<QString> description) { m_launchFailure = std::move(description); }
    int selections() const { return m_selections; }

private:
    std::optional<QImage> m_picture;
    std::optional<QString> m_launchFailure;
    int m_selections = 0;
};
