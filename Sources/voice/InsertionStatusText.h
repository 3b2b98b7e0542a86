#pragma once

#include "insertion/KeptTextPlaces.h"
#include "insertion/TargetInsertionResult.h"

#include <QString>

class PermissionProbe;

// The sentence a delivery's result shows the user: where the text went, or why it did not
// and where a kept text can be copied from; and whether the result is one told in a toast
// when its run's HUD no longer shows it.
class InsertionStatusText {
public:
    struct Status {
        QString message;
        bool toast = false;
    };

    // `permissions` tells a paste the desktop refused from a missing system setting; null: never.
    InsertionStatusText(PermissionProbe* permissions, KeptTextPlaces places);

    // `onHud`: the run's HUD is still up and shows a failure on its row.
    Status describe(const TargetInsertionResult& result, bool onHud) const;

private:
    QString refusal() const;

    PermissionProbe* m_permissions;
    KeptTextPlaces m_places;
};
