#pragma once

#include <QImage>
#include <QUuid>
#include <QWidget>

#include <functional>

class AppLogger;
class QPushButton;

// A screenshot opened large; a new identity for every opening.
struct ScreenshotPreviewItem {
    QUuid id = QUuid::createUuid();
    QString title;
    QImage image;
};

// Covers its parent: a dark backdrop that closes on a click, and a card with the title,
// a close button and the image fitted. A click on the card does nothing.
class ScreenshotPreviewOverlay : public QWidget {
    Q_OBJECT
public:
    ScreenshotPreviewOverlay(ScreenshotPreviewItem item, std::function<void()> onClose, QWidget* parent);

    const ScreenshotPreviewItem& item() const { return m_item; }
    QWidget* card() const { return m_card; }
    QPushButton* closeButton() const { return m_close; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutCard();

    ScreenshotPreviewItem m_item;
    std::function<void()> m_onClose;
    QWidget* m_card;
    QPushButton* m_close;
};

// Presents one overlay at a time over a host widget, with the open and close log lines.
class ScreenshotPreviewPresenter {
public:
    // `openPrefix` starts the open line ("screenshotPreview open ", with " source=..." where needed).
    ScreenshotPreviewPresenter(QWidget& host, AppLogger& logger, QString openPrefix, QString closeReason);

    void open(const QImage& image, const QString& title);
    void close();
    ScreenshotPreviewOverlay* overlay() const { return m_overlay; }

private:
    QWidget& m_host;
    AppLogger& m_logger;
    QString m_openPrefix;
    QString m_closeReason;
    ScreenshotPreviewOverlay* m_overlay = nullptr;
};
