/*
 * Plays the user's part in a device sign-in with two chained requests: a GET for the page, then a
 * POST of the code found in it. visit() returns at once, and the replies need a running event
 * loop. A visit whose replies finish adds one to either the approvals or the failures.
 */
#include "support/TestBrowser.h"

#include <QNetworkReply>
#include <QRegularExpression>

void TestBrowser::visit(const QUrl& page)
{
    QNetworkReply* opened = m_network.get(QNetworkRequest(page));
    connect(opened, &QNetworkReply::finished, this, [this, opened, page] {
        opened->deleteLater();
        const QString html = QString::fromUtf8(opened->readAll());
        const QRegularExpressionMatch code =
            QRegularExpression(QStringLiteral("name=\"code\" value=\"([A-Z-]+)\"")).match(html);
        if (opened->error() != QNetworkReply::NoError || !code.hasMatch()) {
            ++m_failures;
            return;
        }
        QNetworkRequest approve(page.resolved(QUrl(QStringLiteral("/device/approve"))));
        approve.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        QNetworkReply* clicked = m_network.post(approve, "code=" + code.captured(1).toUtf8());
        connect(clicked, &QNetworkReply::finished, this, [this, clicked] {
            clicked->deleteLater();
            ++(clicked->error() == QNetworkReply::NoError ? m_approvals : m_failures);
        });
    });
}
