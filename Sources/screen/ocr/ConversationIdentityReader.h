#pragma once

#include "platform/AccessibilityService.h"
#include "platform/RunningApplications.h"
#include "screen/ocr/ConversationIdentity.h"

#include <QRectF>

#include <optional>

class Clock;

// Tells from the accessibility tree of a chat window which conversation it shows: the
// selected row of the conversation list (Codex, Discord) or the chat header (Feishu).
// Holds no state of its own; every read is blocking and bounded by its own short time-out,
// and the two searches by a deadline of the clock, so run them off the main thread.
class ConversationIdentityReader {
public:
    // Every element a search visits.
    static constexpr AccessibilityService::Timeout visitTimeout {10};
    // The application and focused element read for the focused input.
    static constexpr AccessibilityService::Timeout focusTimeout {30};

    ConversationIdentityReader(AccessibilityService& service, const Clock& clock);

    // Reads; a failed read, or a value of another kind, gives nothing.
    std::optional<QString> stringAttribute(const AccessibleElement& element, const QString& attribute,
        AccessibilityService::Timeout timeout = visitTimeout) const;
    std::optional<QRectF> accessibilityFrame(const AccessibleElement& element, AccessibilityService::Timeout timeout = visitTimeout) const;
    QStringList arrayAttribute(const AccessibleElement& element, const QString& attribute,
        AccessibilityService::Timeout timeout = visitTimeout) const;
    QList<AccessibleElement> children(const AccessibleElement& element, AccessibilityService::Timeout timeout = visitTimeout) const;
    QStringList parentClasses(const AccessibleElement& element) const;
    // The application's focused element when it is an ordinary text input; never a password field.
    std::optional<AccessibleElement> focusedInput(const RunningApplication& application) const;

    // Not empty, not the application's own name, not a generic title.
    static bool isSpecificTitle(const QString& title, const QStringList& excluding);
    std::optional<QString> specificTitle(const AccessibleElement& element, const QStringList& excluding) const;
    // The first specific title up to three levels below the element, skipping inputs and images.
    std::optional<QString> descendantConversationTitle(const AccessibleElement& element, const QStringList& excluding,
        int depth = 0) const;
    // "identifier=", "document=" and "url=" entries of the element itself.
    QStringList stableMetadata(const AccessibleElement& element) const;
    // The first URL, identifier or DOM id on the row or up to three levels below it.
    QStringList selectedRowIdentity(const AccessibleElement& element, int depth = 0) const;
    bool isDiscordConversationRow(const AccessibleElement& element) const;

    // Whether the two searches below read anything of an application's windows (lower-cased
    // bundle): only a few applications have rows or headers they know.
    static bool searchesWindows(const QString& bundle);
    std::optional<ConversationIdentity> selectedConversationIdentity(const AccessibleElement& window,
        const RunningApplication& application) const;
    std::optional<ConversationIdentity> headerConversationIdentity(const AccessibleElement& window,
        const RunningApplication& application) const;
    // Whether a remembered selected row is still selected and still names the same conversation.
    bool selectionIsCurrent(const ConversationIdentity& identity, const RunningApplication& application) const;
    // SHA-256 (lower-case hex) of the values joined with line feeds.
    static QString conversationDigest(const ConversationIdentity& identity);

    // The application's localized name, the one exclusion every title test uses.
    static QStringList exclusions(const RunningApplication& application);

private:
    struct Candidate {
        AccessibleElement element;
        QString title;
        QString role;
    };
    struct Walk {
        std::optional<QRectF> windowFrame;
        QString bundle;
        QStringList excluding;
        int visited = 0;
        double deadline = 0;
        QStringList titles;
        QList<Candidate> candidates;
    };
    void collectCandidates(const AccessibleElement& element, int depth, Walk& walk) const;

    AccessibilityService& m_service;
    const Clock& m_clock;
};
