/*
 * Compares the counts of announcements taken before one reading with those taken before the next,
 * to decide how much has to be asked again. The caller takes marks(), passes them to need(), reads
 * what that asks for, and hands the same marks to readField or readEverything.
 */
#include "platform/AnnouncedFieldChanges.h"

AnnouncedFieldChanges::AnnouncedFieldChanges(AccessibilityService& service, AccessibleElement field)
    : m_service(service)
    , m_field(std::move(field))
{
    m_service.followTextChanges(m_field, true);
}

AnnouncedFieldChanges::~AnnouncedFieldChanges()
{
    m_service.followTextChanges(m_field, false);
}

AnnouncedFieldChanges::Marks AnnouncedFieldChanges::marks() const
{
    return {m_service.focusAnnouncements(), m_service.announcedTextChanges(m_field)};
}

AnnouncedFieldChanges::Need AnnouncedFieldChanges::need(const Marks& now) const
{
    if (!now.focus || !m_lastRead || !m_lastRead->focus || !m_bound || now.focus->moves != m_lastRead->focus->moves)
        return Need::everything;
    // Two missing counts compare equal, so a count must be present as well. With the focus
    // unmoved, text counts of 7 and 7 give nothing, 7 and 8 give field.
    if (m_announces && now.textChanges && now.textChanges == m_lastRead->textChanges)
        return Need::nothing;
    return Need::field;
}

void AnnouncedFieldChanges::readField(const Marks& before)
{
    m_announces = m_announces || before.textChanges.value_or(0) > 0;
    m_lastRead = before;
}

void AnnouncedFieldChanges::readEverything(const Marks& before, const std::optional<AccessibleElement>& focusFound)
{
    // Nothing announced yet (the field took the focus before this program listened) binds
    // as well: any later move is announced.
    m_bound = before.focus && (!before.focus->focused || before.focus->focused == m_field) && focusFound == m_field;
    readField(before);
}
