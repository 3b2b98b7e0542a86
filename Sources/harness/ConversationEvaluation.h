#pragma once

#include "llm/sentcontext/VoiceChatTarget.h"
#include "platform/RunningApplications.h"
#include "screen/EvaluationNavigation.h"
#include "screen/ocr/VoiceConversationRecognition.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Clock;

// The conversation-target evaluation: for each listed application, brought to the front,
// one accessibility-only and one combined conversation lookup, header and sidebar strips
// with the header's recognised text, and one report.json in a fresh private run folder;
// for Discord optionally the conversation-switch checks.
namespace ConversationEvaluation {

// The lookups of one application's windows.
class Locator {
public:
    virtual ~Locator() = default;
    virtual QCoro::Task<VoiceConversationLocation> currentAXLocation() = 0;
    virtual QCoro::Task<VoiceConversationLocation> currentLocation() = 0;
    virtual VoiceConversationLocation currentLocationImmediately() = 0;
    virtual QList<EvaluationNavigationChoice> evaluationNavigationChoices() = 0;
    virtual bool selectForEvaluation(const EvaluationNavigationChoice& choice) = 0;
};

// One captured strip of a window.
struct Strip {
    QImage image;
    // Its width in points, as the recogniser expects it.
    double width = 0;
};

// What the run needs of the desktop.
struct Workspace {
    std::function<QList<RunningApplication>()> applications;
    std::function<std::optional<RunningApplication>()> frontmost;
    std::function<void(const RunningApplication&)> activate;
    std::function<bool()> accessibilityTrusted;
    // Window capture is possible here.
    std::function<bool()> screenCaptureAvailable;
    std::function<std::shared_ptr<Locator>(const RunningApplication&)> makeLocator;
    // Throw on failure.
    std::function<QCoro::Task<Strip>(quint32 windowID, qint64 processID, bool sidebar)> captureStrip;
    std::function<QList<VoiceConversationRecognition::Label>(const QImage&, double width)> recognizeHeader;
    Clock* clock = nullptr;
    // Standard output, one line at a time.
    std::function<void(const QString&)> printLine;
};

struct RunSettings {
    QStringList bundles;
    bool switchChecks = false;
    // "<data>/ConversationTargetTests".
    QString testsFolder;
    QString revision;
    QString executable;
};

// The failure of a step the run cannot go on without.
class Failure final : public std::exception {
public:
    explicit Failure(QString message) : m_message(std::move(message)), m_bytes(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_bytes.constData(); }

private:
    QString m_message;
    QByteArray m_bytes;
};

inline constexpr const char* headerImageSuffix = "-header.png";
inline constexpr const char* headerLabelsKey = "headerLabels";
inline constexpr const char* reviewStatusKey = "reviewStatus";

// The list after "--conversation-target-evaluation" (its first occurrence), split at ","
// with empty pieces dropped; none when the flag is absent or last.
std::optional<QStringList> requestedBundles(const QStringList& arguments);
bool switchChecksRequested(const QStringList& arguments);

// A PNG readable and writable by its owner only, created so (never widened first).
void writeImage(const QImage& image, const QString& path);

// The switch checks between conversation A and another one, B, with a private synthetic
// history in `folder`: records in order, or one status record.
QCoro::Task<QJsonArray> evaluateSwitches(std::shared_ptr<Locator> locator, RunningApplication application, QString folder,
                                         Workspace workspace);

// The whole run; returns the report's path. Throws Failure (or what the switch checks throw).
QCoro::Task<QString> run(RunSettings settings, Workspace workspace);

} // namespace ConversationEvaluation
