#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

// The web fetch tool's arguments.
struct WebFetchRequest {
    QUrl url;
    // Clamped to 2000..60000 by the tool.
    int maxCharacters = 24000;
};

// The web fetch tool's payload: a page's readable text.
struct WebFetchResponse {
    QUrl requestedURL;
    QUrl finalURL;
    QString title;
    QString content;
    // Lower-case MIME type, "application/octet-stream" when the response named none.
    QString contentType;
    // Cut at the byte limit or at the character budget.
    bool truncated = false;
    QDateTime fetchedAt;
};
