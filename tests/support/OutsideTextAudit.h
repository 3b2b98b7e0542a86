#pragma once

#include <QFile>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include <sys/inotify.h>
#include <unistd.h>

// Text from outside the program that holds markup, and what Qt would make of it where the
// views show it: a label that is not Qt::PlainText, or a tooltip Qt::mightBeRichText
// takes for rich text, renders the markup and loads the image it names.
namespace outsidetext {

// An image of `picture`, a link and bold type.
inline QString hostile(const QString& picture)
{
    return QStringLiteral("<b>粗体</b><img src=\"file://%1\" width=\"400\" height=\"400\"><a href=\"https://example.invalid/\">链接</a>")
        .arg(picture);
}

// Whether Qt shows `text` in `format` with an image or a link (the markup rendered).
inline bool rendersMarkup(const QString& text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return false;
    // The fragments alone, never laid out: laying out would load the image.
    QTextDocument document;
    if (format == Qt::MarkdownText)
        document.setMarkdown(text);
    else
        document.setHtml(text);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat character = it.fragment().charFormat();
            if (character.isImageFormat() || character.isAnchor())
                return true;
        }
    }
    return false;
}

// What `root` and the widgets under it show with markup rendered: labels and tooltips.
inline QStringList markupShown(QWidget* root)
{
    QStringList problems;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        const QString name = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ')
            + widget->objectName();
        if (auto* label = qobject_cast<QLabel*>(widget); label && rendersMarkup(label->text(), label->textFormat()))
            problems.append(QStringLiteral("label %1: %2").arg(name, label->text()));
        if (rendersMarkup(widget->toolTip(), Qt::AutoText))
            problems.append(QStringLiteral("tooltip of %1: %2").arg(name, widget->toolTip()));
    }
    return problems;
}

// How many labels and tooltips under `root` show `text` as written.
inline int shownAsWritten(QWidget* root, const QString& text)
{
    const auto shows = [&](const QString& shown, Qt::TextFormat format) {
        if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(shown)))
            return shown.contains(text);
        QTextDocument document;
        document.setHtml(shown);
        return document.toPlainText().contains(text);
    };
    int count = 0;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (auto* label = qobject_cast<QLabel*>(widget); label && shows(label->text(), label->textFormat()))
            ++count;
        if (!widget->toolTip().isEmpty() && shows(widget->toolTip(), Qt::AutoText))
            ++count;
    }
    return count;
}

// Paints every label under `root` and shows every tooltip, as a user would see them.
inline void showEverything(QWidget* root)
{
    root->grab();
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->toolTip().isEmpty()) {
            QToolTip::showText(widget->mapToGlobal(QPoint(2, 2)), widget->toolTip(), widget);
            QToolTip::hideText();
        }
    }
}

// Counts every open or read of one file while it lives.
class OpenWatch {
public:
    explicit OpenWatch(const QString& path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool watching() const { return m_watch >= 0; }
    int events()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                ++m_events;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_events;
    }

private:
    int m_fd = -1;
    int m_watch = -1;
    int m_events = 0;
};

} // namespace outsidetext
