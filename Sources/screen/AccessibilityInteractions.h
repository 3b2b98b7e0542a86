#pragma once

#include "diagnostics/AppLogger.h"
#include "platform/AccessibilityService.h"
#include "platform/RunningApplications.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointF>
#include <QString>

#include <chrono>

class Clock;

// A pressable element of the focused window with a readable label.
struct AccessibilityInteractionCandidate {
    QString label;
    // The middle of its frame in screen points (top-left origin).
    QPointF center;
    QString role;
    // "generic", or "codex-task-row" for a task of the Codex or ChatGPT application.
    QString kind;
    AccessibleElement element;

    friend bool operator==(const AccessibilityInteractionCandidate&, const AccessibilityInteractionCandidate&) = default;
};

// Finds the pressable rows and buttons of an application's focused window, such as a chat
// list's conversations, and presses them through accessibility instead of a mouse click.
// The plain operations block on every read (each bounded by `readTimeout`, the listing
// by `walkDeadline`); main-thread callers await the Async forms, which run them elsewhere.
// Password fields give no label: nothing is read from them.
class AccessibilityInteractions {
public:
    static constexpr AccessibilityService::Timeout readTimeout {50};
    static constexpr std::chrono::milliseconds walkDeadline {2000};
    static constexpr int defaultMaximum = 80;
    inline static const QString genericKind = QStringLiteral("generic");
    inline static const QString codexTaskRowKind = QStringLiteral("codex-task-row");

    AccessibilityInteractions(AccessibilityService& service, const Clock& clock, AppLogger& logger = AppLogger::shared());

    // Ordered top to bottom, then left to right; generic navigation controls left out.
    QList<AccessibilityInteractionCandidate> conversationCandidates(const RunningApplication& application,
        int maximum = defaultMaximum) const;
    bool activate(const AccessibilityInteractionCandidate& candidate) const;
    // Presses the element under the point or its nearest pressable ancestor of the same application.
    bool activateElement(QPointF point, const RunningApplication& application) const;

    QCoro::Task<QList<AccessibilityInteractionCandidate>> conversationCandidatesAsync(RunningApplication application,
        int maximum = defaultMaximum) const;
    QCoro::Task<bool> activateAsync(AccessibilityInteractionCandidate candidate) const;
    QCoro::Task<bool> activateElementAsync(QPointF point, RunningApplication application) const;

    // Lower-cased and without spaces, the label begins with a navigation word ("new", "搜索", ...).
    static bool isGenericNavigationLabel(const QString& label);

private:
    struct Walk {
        int maximum = 0;
        double deadline = 0;
        QList<AccessibilityInteractionCandidate> candidates;
    };
    void collect(const AccessibleElement& element, int depth, Walk& walk) const;
    QString interactionLabel(const AccessibleElement& element, int depth) const;
    std::optional<QString> codexTaskRowTitle(const AccessibleElement& row) const;
    bool offersPress(const AccessibleElement& element) const;
    std::optional<QString> text(const AccessibleElement& element, const QString& attribute) const;

    AccessibilityService& m_service;
    const Clock& m_clock;
    AppLogger& m_logger;
};
