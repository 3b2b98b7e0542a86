#pragma once

#include <QString>

#include <optional>

// Follows one inserted text inside an editable field: the first reading that finds it
// exactly once fixes the text around it, later readings say what became of it.
class VoiceInputEditCapture {
public:
    struct Observation {
        enum class Kind { edited, baseline, unchanged, cleared, unrelated };
        Kind kind = Kind::unrelated;
        // The new text of the inserted part, for `edited`.
        QString text;

        bool operator==(const Observation&) const = default;
    };

    explicit VoiceInputEditCapture(QString insertedText) : m_insertedText(std::move(insertedText)) {}

    // Takes the field's whole current text.
    Observation observe(const QString& fieldText);

    bool hasBaseline() const { return m_prefix.has_value(); }
    const QString& insertedText() const { return m_insertedText; }
    const std::optional<QString>& prefix() const { return m_prefix; }
    const std::optional<QString>& suffix() const { return m_suffix; }
    const std::optional<QString>& latestText() const { return m_latestText; }

private:
    QString m_insertedText;
    std::optional<QString> m_prefix;
    std::optional<QString> m_suffix;
    std::optional<QString> m_latestText;
};
