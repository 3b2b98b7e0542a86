#include "model/assistant/AssistRoutingDecision.h"

#include "model/json/StandardizedPath.h"

#include <QSet>

AssistRoutingDecision::AssistRoutingDecision(bool includeScreen, bool needsSearch, bool draftReply, double confidence,
                                             QString source, QStringList evidence)
    : m_includeScreen(includeScreen || draftReply)
    , m_needsSearch(needsSearch)
    , m_draftReply(draftReply)
    , m_confidence(confidence)
    , m_source(std::move(source))
    , m_evidence(std::move(evidence))
{
    if (draftReply && !includeScreen)
        m_evidence.prepend(QStringLiteral("reply_requires_screen"));
}

AssistantImageDisposition AssistRoutingDecision::imageDisposition() const
{
    return m_includeScreen ? AssistantImageDisposition::sendTextAndImage : AssistantImageDisposition::sendTextOnly;
}

QList<QUrl> AssistRoutingDecision::selectedImages(const QList<QUrl>& images, const QList<QUrl>& automaticImages) const
{
    if (m_includeScreen)
        return images;
    QSet<QString> automatic;
    for (const QUrl& url : automaticImages)
        automatic.insert(standardizedPath(url));
    QList<QUrl> selected;
    for (const QUrl& url : images) {
        if (!automatic.contains(standardizedPath(url)))
            selected.append(url);
    }
    return selected;
}
