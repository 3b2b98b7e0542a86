#pragma once

#include "model/assistant/AssistantNote.h"
#include "timeline/CaptureServices.h"

#include <QFrame>
#include <QPointer>

#include <functional>

#include "timeline/ModelRequestSheet.h"

class CachedScreenshotView;
class QPushButton;

// One note of the capture timeline as a card: who and when, the request, copy and delete
// buttons, the screenshot thumbnail, the text and, while diagnostic logging is on, the
// latency line and the detail sections. It starts as an empty frame of an estimated height
// and gets its content when the timeline builds it: a page builds what is near the view
// first.
class CaptureTimelineBubble : public QFrame {
    Q_OBJECT
public:
    static constexpr int thumbnailHeight = 220;
    static constexpr int previewPixelSize = 2400;

    using PreviewHandler = std::function<void(const QImage& image, const QString& title)>;

    CaptureTimelineBubble(const CaptureServices& services, const AssistantNote& note, PreviewHandler onPreview,
                          int estimatedHeight, QWidget* parent = nullptr);

    bool isBuilt() const { return m_built; }
    // Fills the card; once.
    void build();

    const AssistantNote& note() const { return m_note; }
    bool showsRequestBodyButton() const;
    // The thumbnail, once built, when the note has a screenshot path.
    CachedScreenshotView* thumbnail() const { return m_thumbnail; }
    ModelRequestSheet* requestSheet() const { return m_sheet; }
    QString roleTitle() const;

    void openRequestSheet();
    // Loads the 2400-pixel copy and hands it to the preview; nothing when it cannot be read.
    void openScreenshot();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(QFrame& card, bool assistant);
    void closeRequestSheet();

    CaptureServices m_services;
    AssistantNote m_note;
    PreviewHandler m_onPreview;
    bool m_built = false;
    CachedScreenshotView* m_thumbnail = nullptr;
    QPointer<ModelRequestSheet> m_sheet;
};
