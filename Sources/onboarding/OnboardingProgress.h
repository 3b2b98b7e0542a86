#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

class UserDefaults;

// The guide's four steps in guide order. The stored numbers of the last two are swapped
// (screen 3, translation 2), as earlier versions wrote them.
enum class OnboardingStep : int { permissions = 0, dictation = 1, translation = 2, screen = 3 };

namespace OnboardingSteps {
// permissions, dictation, screen, translation.
const QList<OnboardingStep>& all();
int position(OnboardingStep step);
std::optional<OnboardingStep> fromRaw(qint64 raw);
// The untranslated title ("开启权限", ...).
QString title(OnboardingStep step);
} // namespace OnboardingSteps

inline size_t qHash(OnboardingStep step, size_t seed = 0) { return ::qHash(int(step), seed); }

// What the screen practice read and how it explained it.
struct OnboardingScreenContext {
    QString message;
    QString explanation;
    bool operator==(const OnboardingScreenContext&) const = default;
};

// The screen-explanation model's answer; decoded only.
struct OnboardingScreenAnswer {
    std::optional<QString> visibleMessage;
    QString explanation;

    // None when "explanation" is missing or no string.
    static std::optional<OnboardingScreenAnswer> fromJson(const QJsonObject& object);
};

// How far the user got in the guide, kept in the user defaults as compact JSON. Completed
// and skipped never share a step.
struct OnboardingProgress {
    static inline const QString key = QStringLiteral("vocari.onboarding.progress");

    qint64 version = 4;
    OnboardingStep step = OnboardingStep::permissions;
    QSet<OnboardingStep> completed;
    QSet<OnboardingStep> skipped;
    bool finished = false;
    std::optional<bool> dismissed;
    std::optional<OnboardingScreenContext> screenContext;

    bool operator==(const OnboardingProgress&) const = default;

    bool shouldPresent() const { return !finished && dismissed != true; }
    void markCompleted(OnboardingStep done);
    void dismiss() { dismissed = true; }
    // Forgets the step's outcome (and for the screen step what it read).
    void reset(OnboardingStep again);
    void setScreenContext(const QString& message, const QString& explanation);
    // To the next step; past the last one the guide is finished and the step stays.
    void advance(bool skipping = false);
    void back();

    // The saved progress; the initial one when none is stored or it is damaged.
    static OnboardingProgress load(const UserDefaults& defaults);
    void save(UserDefaults& defaults) const;

    QJsonObject toJson() const;
    // None when a required key is missing, a type is wrong or the values are not valid.
    static std::optional<OnboardingProgress> fromJson(const QJsonObject& object);
};
