#pragma once

#include "platform/UserDefaults.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include <memory>

// The processing strip's style, chosen on the settings page.
enum class ProcessingAnimationOption { current, ink, lavender };

namespace ProcessingAnimation {

inline const QString preferenceKey = QStringLiteral("Orvane.processingAnimation");

QString id(ProcessingAnimationOption option);
// The settings menu title, a source text for L10n.
QString title(ProcessingAnimationOption option);
QList<ProcessingAnimationOption> allCases();
// The stored style; a missing or unknown value (compared exactly) reads as `current`.
ProcessingAnimationOption load(const UserDefaults& defaults);

// Negative, infinite or not-a-number elapsed times count as 0.
double sanitisedElapsed(double elapsed);

} // namespace ProcessingAnimation

// Progress within the current period and the word shown under the fill.
struct ProcessingAnimationCycle {
    double fraction = 0;
    QString label;

    static const QStringList& labels();
    ProcessingAnimationCycle(double elapsed, ProcessingAnimationOption option);
};

// The cruise's loop: the logo crosses the rail in `duration` seconds, linearly.
namespace ProcessingCruiseMotion {
inline constexpr double duration = 0.95;
double fraction(double elapsed);
} // namespace ProcessingCruiseMotion

// Where the cruise's rail, logo and tail are for a strip of `width` × `height`.
struct ProcessingCruiseLayout {
    double width = 0;
    double height = 0;
    double logoSide = 0;
    double travel = 0;

    ProcessingCruiseLayout(double width, double height);
    QRectF track() const;
    // The logo's left edge and the tail's width at a loop phase; still: the resting place.
    double logoX(double fraction, bool reduceMotion) const;
    double tailWidth(double fraction, bool reduceMotion) const;
};

// The shared style choice, observed by the HUD view and written by the settings page.
class ProcessingAnimationPreferences final : public QObject {
    Q_OBJECT
public:
    explicit ProcessingAnimationPreferences(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

    ProcessingAnimationOption selection() const { return m_selection; }
    // Stores the choice, then tells the observers.
    void select(ProcessingAnimationOption option);
    // Changes the shown value without storing it.
    void setSelection(ProcessingAnimationOption option);

signals:
    void selectionChanged(ProcessingAnimationOption option);

private:
    std::shared_ptr<UserDefaults> m_defaults;
    ProcessingAnimationOption m_selection;
};
