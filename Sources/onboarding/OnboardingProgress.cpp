/*
 * Keeps the state of the guide and converts it to and from JSON in the user defaults. Moving
 * through the guide goes by position in the list from all(), while the stored data uses the enum's
 * numbers, so the two must not be mixed. load() parses the bytes and leaves every check to
 * fromJson(), which gives a full progress or none; save() writes what toJson() builds. Marking,
 * resetting and moving change only the object in memory, so they last only if save() is called
 * afterwards.
 */
#include "onboarding/OnboardingProgress.h"

#include "configuration/L10n.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace OnboardingSteps {

const QList<OnboardingStep>& all()
{
    static const QList<OnboardingStep> steps {OnboardingStep::permissions, OnboardingStep::dictation, OnboardingStep::screen,
                                              OnboardingStep::translation};
    return steps;
}

int position(OnboardingStep step)
{
    // Counts in guide order, not by number: screen is 3 but sits at position 2, translation is 2
    // but sits at position 3. A value outside the list gives -1.
    return int(all().indexOf(step));
}

std::optional<OnboardingStep> fromRaw(qint64 raw)
{
    // The range is checked on the 64-bit value, before the narrowing cast could turn a large
    // number into a valid one.
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return OnboardingStep(int(raw));
}

QString title(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::permissions:
        return QStringLiteral(L10N_MARK("开启权限"));
    case OnboardingStep::dictation:
        return QStringLiteral(L10N_MARK("说话整理"));
    case OnboardingStep::screen:
        return QStringLiteral(L10N_MARK("看屏幕"));
    case OnboardingStep::translation:
        return QStringLiteral(L10N_MARK("翻译"));
    }
    return {};
}

} // namespace OnboardingSteps

namespace {

std::optional<qint64> integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Takes 2.0 but refuses 2.5. The limit lies just below 2^53, up to which a double holds each
    // integer exactly, and keeps the cast below within the range of qint64.
    if (std::floor(number) != number || std::abs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

std::optional<QSet<qint64>> integerSet(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    // One bad member rejects the whole array, while duplicates merge: [1, 1, 3] gives {1, 3}, but
    // [1, "3"] gives none.
    QSet<qint64> set;
    for (const QJsonValue& member : value.toArray()) {
        const auto number = integer(member);
        if (!number)
            return std::nullopt;
        set.insert(*number);
    }
    return set;
}

QJsonArray rawValues(const QSet<OnboardingStep>& steps)
{
    QList<int> raws;
    for (const OnboardingStep step : steps)
        raws.append(int(step));
    // QSet iterates in no fixed order; sorting makes equal sets give equal JSON, for example [0,
    // 3] for screen and permissions.
    std::sort(raws.begin(), raws.end());
    QJsonArray array;
    for (const int raw : raws)
        array.append(raw);
    return array;
}

// Stored step numbers: 4 was the translation step before version 4.
std::optional<OnboardingStep> storedStep(qint64 raw)
{
    // Does not look at the version, so fromJson() has to refuse a 4 in the current format before
    // calling this.
    return raw == 4 ? OnboardingStep::translation : OnboardingSteps::fromRaw(raw);
}

} // namespace

std::optional<OnboardingScreenAnswer> OnboardingScreenAnswer::fromJson(const QJsonObject& object)
{
    const QJsonValue explanation = object.value(QStringLiteral("explanation"));
    if (!explanation.isString())
        return std::nullopt;
    OnboardingScreenAnswer answer;
    answer.explanation = explanation.toString();
    const QJsonValue visible = object.value(QStringLiteral("visibleMessage"));
    // An absent or null message leaves the field unset, an empty string sets it, and another type
    // rejects the whole answer.
    if (visible.isString())
        answer.visibleMessage = visible.toString();
    else if (!visible.isNull() && !visible.isUndefined())
        return std::nullopt;
    return answer;
}

void OnboardingProgress::markCompleted(OnboardingStep done)
{
    // Both sets change together because fromJson() refuses data in which they overlap, and load()
    // would then start from the initial progress.
    completed.insert(done);
    skipped.remove(done);
}

void OnboardingProgress::reset(OnboardingStep again)
{
    completed.remove(again);
    skipped.remove(again);
    if (again == OnboardingStep::screen)
        screenContext.reset();
}

void OnboardingProgress::setScreenContext(const QString& message, const QString& explanation)
{
    screenContext = OnboardingScreenContext {message, explanation};
}

void OnboardingProgress::advance(bool skipping)
{
    // A step that is already completed stays completed when skipped, which keeps the sets apart.
    // Advancing without skipping records no outcome; that is the job of markCompleted().
    if (skipping && !completed.contains(step))
        skipped.insert(step);
    // From dictation (position 1) this goes to position 2, screen. From translation (position 3)
    // it gives 4, the list's size, so the guide is finished.
    const int next = OnboardingSteps::position(step) + 1;
    if (next >= OnboardingSteps::all().size())
        finished = true;
    else
        step = OnboardingSteps::all().at(next);
}

void OnboardingProgress::back()
{
    const int at = OnboardingSteps::position(step);
    // Does nothing on the first step. The outcomes and the finished flag stay as they are.
    if (at > 0)
        step = OnboardingSteps::all().at(at - 1);
}

QJsonObject OnboardingProgress::toJson() const
{
    QJsonObject object {{QStringLiteral("version"), version},
                        {QStringLiteral("step"), int(step)},
                        {QStringLiteral("completed"), rawValues(completed)},
                        {QStringLiteral("skipped"), rawValues(skipped)},
                        {QStringLiteral("finished"), finished}};
    // Unset optionals are left out, and fromJson() reads a missing key as unset, so they survive a
    // round trip.
    if (dismissed)
        object.insert(QStringLiteral("dismissed"), *dismissed);
    if (screenContext)
        object.insert(QStringLiteral("screenContext"), QJsonObject {{QStringLiteral("message"), screenContext->message},
                                                                    {QStringLiteral("explanation"), screenContext->explanation}});
    return object;
}

std::optional<OnboardingProgress> OnboardingProgress::fromJson(const QJsonObject& object)
{
    const auto storedVersion = integer(object.value(QStringLiteral("version")));
    const auto stepValue = integer(object.value(QStringLiteral("step")));
    const auto completedValues = integerSet(object.value(QStringLiteral("completed")));
    const auto skippedValues = integerSet(object.value(QStringLiteral("skipped")));
    if (!storedVersion || !stepValue || !completedValues || !skippedValues)
        return std::nullopt;
    // A step 4 passes with version 3 but is refused with version 4.
    const qint64 highest = *storedVersion < 4 ? 4 : 3;
    const auto allowed = [highest](qint64 raw) { return raw >= 0 && raw <= highest; };
    if (*storedVersion < 1 || *storedVersion > 4 || !allowed(*stepValue)
        || !std::all_of(completedValues->cbegin(), completedValues->cend(), allowed)
        || !std::all_of(skippedValues->cbegin(), skippedValues->cend(), allowed) || completedValues->intersects(*skippedValues))
        return std::nullopt;

    const QJsonValue finished = object.value(QStringLiteral("finished"));
    if (!finished.isBool())
        return std::nullopt;
    // The stored version is not copied: the progress keeps the default 4, so saving old data again
    // writes it in the current format.
    OnboardingProgress progress;
    // The checks above leave 0 to 4, and storedStep() has a value for each of them.
    progress.step = *storedStep(*stepValue);
    // A member 4 of an old format names no step any more and is dropped.
    for (const qint64 raw : *completedValues) {
        if (raw <= 3)
            progress.completed.insert(OnboardingStep(int(raw)));
    }
    for (const qint64 raw : *skippedValues) {
        if (raw <= 3)
            progress.skipped.insert(OnboardingStep(int(raw)));
    }
    progress.finished = finished.toBool();
    const QJsonValue dismissed = object.value(QStringLiteral("dismissed"));
    if (dismissed.isBool())
        progress.dismissed = dismissed.toBool();
    else if (!dismissed.isUndefined() && !dismissed.isNull())
        return std::nullopt;
    const QJsonValue context = object.value(QStringLiteral("screenContext"));
    if (context.isObject()) {
        const QJsonValue message = context.toObject().value(QStringLiteral("message"));
        const QJsonValue explanation = context.toObject().value(QStringLiteral("explanation"));
        if (!message.isString() || !explanation.isString())
            return std::nullopt;
        progress.setScreenContext(message.toString(), explanation.toString());
    } else if (!context.isUndefined() && !context.isNull()) {
        return std::nullopt;
    }
    return progress;
}

OnboardingProgress OnboardingProgress::load(const UserDefaults& defaults)
{
    const QVariant stored = defaults.value(key);
    if (stored.typeId() != QMetaType::QByteArray)
        return {};
    // Bytes that don't parse give a null document, which is no object and so ends in the initial
    // progress too.
    const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray());
    if (!document.isObject())
        return {};
    return fromJson(document.object()).value_or(OnboardingProgress {});
}

void OnboardingProgress::save(UserDefaults& defaults) const
{
    // Passes a QByteArray, the one type load() accepts.
    defaults.setValue(key, QJsonDocument(toJson()).toJson(QJsonDocument::Compact));
}
