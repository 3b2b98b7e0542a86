/*
 * Works on the URL's text alone: /a/../b.png gives /b.png.
 */
#include "model/json/StandardizedPath.h"

QString standardizedPath(const QUrl& url)
{
    return url.adjusted(QUrl::NormalizePathSegments).path();
}
