#pragma once

#include "platform/DataFolders.h"

// $XDG_DATA_HOME (or ~/.local/share) and $XDG_RUNTIME_DIR/orvane (or a per-user
// folder under the cache location when there is no runtime folder).
class StandardDataFolders final : public DataFolders {
public:
    QString applicationSupportDirectory() const override;
    QString temporaryDirectory() const override;
};
