#pragma once

#include "platform/input/SyntheticInput.h"

#include <QList>
#include <QMutex>

// Records the clicks it is asked to post.
class SimulatedSyntheticInput final : public SyntheticInput {
public:
    bool isTrusted() const override;
    bool click(QPointF point) override;

    // Test face.
    void setTrusted(bool trusted);
    // Clicks fail as if the events could not be made.
    void setRefusesEvents(bool refuses);
    QList<QPointF> clicks() const;

private:
    mutable QMutex m_mutex;
    bool m_trusted = true;
    bool m_refuses = false;
    QList<QPointF> m_clicks;
};
