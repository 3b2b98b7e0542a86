#pragma once

#include "platform/AccessibilityService.h"

#include <optional>

// For a watcher that reads one field on a timer: from what the backend heard announced
// (the desktop's focus, the field's text), what the next reading has to ask. While the
// focus stays on the field, the focus is not looked up again; while the field has also
// announced no text change since the last reading, and it is known to announce them,
// nothing is asked at all. A backend that hears no announcements always needs
// everything. Follows the field's text changes while it lives; any thread.
class AnnouncedFieldChanges {
public:
    enum class Need { nothing, field, everything };
    struct Marks {
        std::optional<AccessibilityService::FocusAnnouncements> focus;
        std::optional<quint64> textChanges;
    };

    AnnouncedFieldChanges(AccessibilityService& service, AccessibleElement field);
    ~AnnouncedFieldChanges();
    AnnouncedFieldChanges(const AnnouncedFieldChanges&) = delete;
    AnnouncedFieldChanges& operator=(const AnnouncedFieldChanges&) = delete;

    const AccessibleElement& field() const { return m_field; }
    // Taken before a reading starts, so that what moves during it is read next time.
    Marks marks() const;
    Need need(const Marks& now) const;
    // A reading that began at `before` read the field only, or the field and the focus,
    // which it found at `focusFound`.
    void readField(const Marks& before);
    void readEverything(const Marks& before, const std::optional<AccessibleElement>& focusFound);

private:
    AccessibilityService& m_service;
    AccessibleElement m_field;
    std::optional<Marks> m_lastRead;
    // The focus was last found on the field, as announced.
    bool m_bound = false;
    // The field announced a text change: it announces them.
    bool m_announces = false;
};
