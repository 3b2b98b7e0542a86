#pragma once

#include "model/assistant/AssistantImageRoutingSnapshot.h"

#include <QList>
#include <QStringList>
#include <QUrl>

// Whether an assistant request needs the screen, the web or a reply draft. A reply draft
// always takes the screen: the constructor enforces it, so every decision goes through it.
class AssistRoutingDecision {
public:
    AssistRoutingDecision(bool includeScreen, bool needsSearch, bool draftReply, double confidence, QString source,
                          QStringList evidence);

    bool includeScreen() const { return m_includeScreen; }
    bool needsSearch() const { return m_needsSearch; }
    bool draftReply() const { return m_draftReply; }
    double confidence() const { return m_confidence; }
    // "vek", "local_fallback", "local_configured" or "legacy".
    const QString& source() const { return m_source; }
    const QStringList& evidence() const { return m_evidence; }

    bool operator==(const AssistRoutingDecision&) const = default;

    AssistantImageDisposition imageDisposition() const;
    // The images to send: all of them with the screen, otherwise those that were not
    // captured automatically (compared by standardized path), order and repeats kept.
    QList<QUrl> selectedImages(const QList<QUrl>& images, const QList<QUrl>& automaticImages) const;

private:
    bool m_includeScreen;
    bool m_needsSearch;
    bool m_draftReply;
    double m_confidence;
    QString m_source;
    QStringList m_evidence;
};
