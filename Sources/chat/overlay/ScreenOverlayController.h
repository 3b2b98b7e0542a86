#pragma once

#include "configuration/L10n.h"

#include "chat/overlay/ScreenOverlayModel.h"
#include "model/context/OverlayPlacementSuggestion.h"
#include "platform/input/EscapeMonitor.h"
#include "platform/input/PointerScreens.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class AppLogger;
class MainTimers;
class OverlayScreens;
class Pasteboard;
class QWidget;

// One small floating panel over whatever application is in front, never taking its
// keyboard: reply toasts by the target's input, a toast that follows a live input field
// (the translation's source, a reply draft's outcome), and a larger result card. Whatever
// is shown last replaces what was there. Rectangles have y growing upwards (see
// OverlayScreens); the panel is placed through its one conversion.
class ScreenOverlayController final : public QObject {
    Q_OBJECT
public:
    // The live rectangle of the input field, none when it cannot be found.
    using AnchorProvider = std::function<QCoro::Task<std::optional<QRectF>>()>;
    // The bounding size of a text in the 14-point system font, wrapped at `width`.
    using TextMeasurer = std::function<QSizeF(const QString& text, double width)>;

    struct Services {
        std::shared_ptr<PointerScreens> screens;
        // Escape typed into other applications; none: only our own windows' keys count.
        std::shared_ptr<EscapeMonitor> escapeMonitor;
        Pasteboard* pasteboard = nullptr;
        // Default: the event loop's timers.
        MainTimers* timers = nullptr;
        // The target application's remembered anchor.
        std::function<std::optional<QRectF>()> rememberedAnchor;
        // A window of ours a toast must not cover (the HUD while it shows), as Qt lays out
        // windows (y downwards); none: nothing to keep clear of.
        std::function<std::optional<QRect>()> keepClearOf;
        // Default: font metrics.
        TextMeasurer measure;
        // Default: the program's logger.
        AppLogger* logger = nullptr;
        // Builds the panel's windows; off for tests that need none.
        bool createsWindows = true;
    };

    explicit ScreenOverlayController(Services services, QObject* parent = nullptr);
    ~ScreenOverlayController() override;

    // With an anchor provider the toast follows the input under `id`; a missing prompt
    // is "帮我回复".
    void showReplyToast(const QString& message, const std::optional<QString>& prompt = std::nullopt,
                        AnchorProvider anchorProvider = {}, QUuid id = QUuid::createUuid());
    // The message is translated before it is shown.
    void showReplyErrorToast(const QString& message, const std::optional<QString>& prompt = std::nullopt);
    void showTranslationEchoToast(const QString& text, AnchorProvider anchorProvider, QUuid id);
    // Only when `id` is the toast starting or shown: a stale caller never hides a newer one.
    void hideTranslationEchoToast(const QUuid& id, const QString& reason = QStringLiteral("deliveryFailed"));
    void hide();

    void showLoading(const QString& status, const std::optional<QString>& prompt = std::nullopt,
                     const QString& title = QStringLiteral(L10N_MARK("Vocari 正在看屏幕")));
    void showResult(const QString& text, const std::optional<QString>& prompt, std::optional<QRectF> semanticAnchorRect,
                    OverlayPreferredSide preferredSide, std::optional<QRectF> preferredOverlayFrame,
                    bool showsTargetHighlight);
    void showError(const QString& message, const std::optional<QString>& prompt, std::optional<QRectF> semanticAnchorRect,
                   OverlayPreferredSide preferredSide, std::optional<QRectF> preferredOverlayFrame,
                   bool showsTargetHighlight);

    // The card's controls.
    QCoro::Task<bool> copyResultFromUI();
    void togglePinnedFromUI();
    void closeFromUI();
    // An Escape press; true when it closed the overlay.
    bool handleEscape();

    // A panel-sized frame over the quietest, brightest part of a screenshot away from its
    // middle; none for an empty frame or an image without pixels.
    static std::optional<QRectF> suggestedOpenAreaFrame(const QImage& image, const QRectF& capturedFrame,
                                                        const QSizeF& panelSize);

    ScreenOverlayModel& model() { return m_model; }
    bool isVisible() const { return m_isVisible; }
    bool dismissedForCurrentRequest() const { return m_dismissedForCurrentRequest; }
    // Where the panel is (y upwards), once presented.
    std::optional<QRectF> panelFrame() const { return m_panelFrame; }
    std::optional<QRectF> highlightFrame() const { return m_highlightFrame; }
    bool isHighlightShown() const { return m_highlightShown; }
    QWidget* panel() const;
    QUuid presentationToken() const { return m_presentationToken; }
    Pasteboard* pasteboard() const { return m_services.pasteboard; }
    MainTimers* timers() const { return m_services.timers; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct FollowingToast;

    void present(const QSizeF& size);
    QPointF placedOrigin(const QSizeF& size, const OverlayScreens& screens) const;
    // A toast's frame moved off the window it must keep clear of.
    QRectF keptClear(const QRectF& frame, const OverlayScreens& screens) const;
    void applyPanelFrame();
    void showCompactToast(const QString& text, const QString& prompt, ScreenOverlayModel::Style style);
    void showFollowingInputToast(const QString& message, const QString& prompt, AnchorProvider anchorProvider, QUuid id);
    void scheduleAnchorPoll(std::shared_ptr<const FollowingToast> toast);
    void pollAnchor(QObject* loop, std::shared_ptr<const FollowingToast> toast);
    void anchorArrived(QObject* loop, std::shared_ptr<const FollowingToast> toast, std::optional<QRectF> anchor);
    void scheduleReplyToastDismissal(double seconds);
    void showCard(const QString& title, const QString& text, const std::optional<QString>& prompt,
                  ScreenOverlayModel::Style style, const QSizeF& size, std::optional<QRectF> anchor,
                  OverlayPreferredSide side, std::optional<QRectF> frame, bool highlight);
    void updateHighlight();
    void orderHighlightOut();
    void setMonitors(bool installed);
    void log(const QString& line);
    QSizeF measure(const QString& text, double width) const;

    Services m_services;
    QUuid m_presentationToken = QUuid::createUuid();
    ScreenOverlayModel m_model;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_highlightPanel;
    bool m_monitorsInstalled = false;
    bool m_isVisible = false;
    bool m_dismissedForCurrentRequest = false;
    std::optional<QRectF> m_semanticAnchorRect;
    OverlayPreferredSide m_semanticPreferredSide = OverlayPreferredSide::automatic;
    std::optional<QRectF> m_preferredOverlayFrame;
    bool m_showsTargetHighlight = false;
    // Deleting one of these cancels its task: their steps run only while it lives.
    std::unique_ptr<QObject> m_replyToastDismissTask;
    std::unique_ptr<QObject> m_translationEchoAnchorTask;
    std::optional<QUuid> m_pendingTranslationEchoID;
    std::optional<QRectF> m_panelFrame;
    std::optional<QRectF> m_highlightFrame;
    bool m_highlightShown = false;
};
