#pragma once

#include "model/AppSection.h"
#include "timeline/CaptureServices.h"
#include "timeline/ScreenshotPreviewOverlay.h"

#include <QWidget>

#include <memory>

class CaptureComposer;
class CaptureTimelineView;

// The diagnostic capture page: the timeline of the section's notes over the composer.
// From here the user dictates (the same voice flow as the hot keys), saves a typed draft
// to the history or, on the assistant section, sends it, clears it, and opens screenshots.
class CaptureView : public QWidget {
    Q_OBJECT
public:
    CaptureView(CaptureServices services, AppSection section = AppSection::capture, QWidget* parent = nullptr);
    ~CaptureView() override;

    void toggleVoiceInput();
    void saveCurrentDraft();
    void clearDraft();
    void previewScreenshot(const QImage& image, const QString& title);
    void dismissScreenshotPreview(const QString& reason);

    CaptureTimelineView* timeline() const { return m_timeline; }
    CaptureComposer* composer() const { return m_composer; }
    ScreenshotPreviewPresenter& preview() { return *m_preview; }
    bool isSubmitting() const { return m_submitting; }
    QString statusText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshRevision();
    void refreshComposer();
    void focusEditor();
    QCoro::Task<> finishThenFocus(InputMode mode, bool focusAfter);
    QCoro::Task<> submit(QString prompt, QList<QUrl> screenshotURLs);

    CaptureServices m_services;
    AppSection m_section;
    bool m_submitting = false;
    CaptureTimelineView* m_timeline;
    CaptureComposer* m_composer;
    std::unique_ptr<ScreenshotPreviewPresenter> m_preview;
};
