#include "harness/ConversationEvaluation.h"

#include "llm/sentcontext/VoiceSentHistoryStore.h"
#include "platform/Clock.h"
#include "platform/PrivateFiles.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>

#include <chrono>

using namespace std::chrono_literals;

namespace ConversationEvaluation {

namespace {

const QString sampledStatus = QStringLiteral("sampled");

QString title(const std::optional<VoiceChatTarget>& target)
{
    return target ? target->conversationTarget.value_or(QString()) : QString();
}

std::optional<quint32> windowNumber(const QString& text)
{
    bool ok = false;
    QString digits = text;
    if (digits.startsWith(u'+'))
        digits.remove(0, 1);
    if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return std::nullopt;
    const quint32 value = digits.toUInt(&ok);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

QJsonObject statusRecord(const QString& status)
{
    return {{QStringLiteral("status"), status}};
}

QJsonObject stageRecord(const QString& stage, const char* checkKey, bool check, const QString& titleText, const QString& digest)
{
    return {{QStringLiteral("status"), sampledStatus}, {QStringLiteral("stage"), stage}, {QLatin1String(checkKey), check},
            {QStringLiteral("title"), titleText}, {QStringLiteral("digest"), digest}};
}

QJsonObject labelRecord(const VoiceConversationRecognition::Label& label)
{
    return {{QStringLiteral("text"), label.text}, {QStringLiteral("confidence"), double(label.confidence)},
            {QStringLiteral("x"), label.bounds.x()}, {QStringLiteral("y"), label.bounds.y()},
            {QStringLiteral("w"), label.bounds.width()}, {QStringLiteral("h"), label.bounds.height()}};
}

bool sameTarget(const std::optional<VoiceChatTarget>& target, const VoiceChatTarget& other)
{
    return target && *target == other;
}

QCoro::Task<> captureSidebar(Workspace workspace, VoiceChatTarget target, qint64 processID, QString path)
{
    if (!workspace.screenCaptureAvailable())
        co_return;
    const std::optional<quint32> window = windowNumber(target.windowIdentifier);
    if (!window)
        co_return;
    const Strip strip = co_await workspace.captureStrip(*window, processID, true);
    writeImage(strip.image, path);
}

// The records of the switch checks once conversation A is known; the caller presses A's row afterwards.
QCoro::Task<QJsonArray> switchFromA(std::shared_ptr<Locator> locator, RunningApplication application, QString folder,
                                    Workspace workspace, VoiceChatTarget a, QList<EvaluationNavigationChoice> rows,
                                    EvaluationNavigationChoice start, std::shared_ptr<VoiceSentHistoryStore> store)
{
    for (const EvaluationNavigationChoice& row : rows) {
        if (row.isCurrent || !locator->selectForEvaluation(row))
            continue;
        co_await workspace.clock->sleep(350ms);
        const VoiceConversationLocation atB = co_await locator->currentLocation();
        if (!atB.target || !atB.target->canReuseHistory() || *atB.target == a)
            continue;
        const VoiceChatTarget b = *atB.target;
        QJsonArray records;
        const VoiceConversationLocation quick = locator->currentLocationImmediately();
        records.append(stageRecord(QStringLiteral("switch_during_recording"), "oldTargetRejected", !sameTarget(quick.target, a),
                                   b.conversationTargetDescription(), b.scopeDigest()));
        records.append(stageRecord(QStringLiteral("B"), "historyEmpty", store->messages(b).isEmpty(),
                                   b.conversationTargetDescription(), b.scopeDigest()));
        store->recordInput({QStringLiteral("fixture-b"), QStringLiteral("SYNTHETIC_CONTEXT_B"), workspace.clock->now()}, b,
                           store->ticket());
        co_await captureSidebar(workspace, b, application.processIdentifier, folder + QStringLiteral("/switch-B-sidebar.png"));
        if (!locator->selectForEvaluation(start))
            co_return records;
        co_await workspace.clock->sleep(350ms);
        const VoiceConversationLocation back = co_await locator->currentLocation();
        const QStringList messages = sameTarget(back.target, a) ? store->messages(a) : QStringList();
        records.append(stageRecord(QStringLiteral("A-restored"), "onlyOriginalHistory",
                                   messages == QStringList {QStringLiteral("SYNTHETIC_CONTEXT_A")}, title(back.target),
                                   back.target ? back.target->scopeDigest() : QString()));
        co_await captureSidebar(workspace, a, application.processIdentifier, folder + QStringLiteral("/switch-A-sidebar.png"));
        co_return records;
    }
    co_return QJsonArray {statusRecord(QStringLiteral("switch_identity_unavailable"))};
}

} // namespace

std::optional<QStringList> requestedBundles(const QStringList& arguments)
{
    const qsizetype index = arguments.indexOf(QStringLiteral("--conversation-target-evaluation"));
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(index + 1).split(u',', Qt::SkipEmptyParts);
}

bool switchChecksRequested(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--conversation-switch-evaluation"));
}

void writeImage(const QImage& image, const QString& path)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        throw Failure(QStringLiteral("cannot encode %1").arg(path));
    QString error;
    if (!PrivateFiles::writeAtomically(path, png, &error))
        throw Failure(error);
}

QCoro::Task<QJsonArray> evaluateSwitches(std::shared_ptr<Locator> locator, RunningApplication application, QString folder,
                                         Workspace workspace)
{
    const QList<EvaluationNavigationChoice> rows = locator->evaluationNavigationChoices();
    const auto start = std::find_if(rows.cbegin(), rows.cend(), [](const EvaluationNavigationChoice& row) { return row.isCurrent; });
    if (rows.size() < 2 || start == rows.cend())
        co_return QJsonArray {statusRecord(QStringLiteral("navigation_unavailable"))};
    const EvaluationNavigationChoice startRow = *start;
    const VoiceConversationLocation atA = co_await locator->currentLocation();
    if (!atA.target || !atA.target->canReuseHistory())
        co_return QJsonArray {statusRecord(QStringLiteral("identity_unavailable"))};
    const VoiceChatTarget a = *atA.target;
    auto store = std::make_shared<VoiceSentHistoryStore>(folder + QStringLiteral("/synthetic-history.json"), *workspace.clock,
                                                         [] { return true; });
    store->recordInput({QStringLiteral("fixture-a"), QStringLiteral("SYNTHETIC_CONTEXT_A"), workspace.clock->now()}, a,
                       store->ticket());
    // Every way out leaves the application on conversation A.
    std::exception_ptr failure;
    QJsonArray records;
    try {
        QCoro::Task<QJsonArray> switching = switchFromA(locator, application, folder, workspace, a, rows, startRow, store);
        records = co_await std::move(switching);
    } catch (...) {
        failure = std::current_exception();
    }
    locator->selectForEvaluation(startRow);
    if (failure)
        std::rethrow_exception(failure);
    co_return records;
}

QCoro::Task<QString> run(RunSettings settings, Workspace workspace)
{
    const bool trusted = workspace.accessibilityTrusted();
    const QString folder = settings.testsFolder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QString error;
    if (!PrivateFiles::ensureFolder(folder, &error))
        throw Failure(error);
    const std::optional<RunningApplication> before = workspace.frontmost();
    QJsonArray samples;
    QJsonArray switchResults;
    QString reportPath;
    std::exception_ptr failure;
    try {
        for (const QString& entry : settings.bundles) {
            const QString wanted = entry.toLower();
            std::optional<RunningApplication> picked;
            for (const RunningApplication& application : workspace.applications()) {
                if (application.bundleIdentifier && application.bundleIdentifier->toLower() == wanted) {
                    picked = application;
                    break;
                }
            }
            if (!picked) {
                samples.append(QJsonObject {{QStringLiteral("bundle"), entry}, {QStringLiteral("status"), QStringLiteral("not_running")}});
                continue;
            }
            workspace.activate(*picked);
            co_await workspace.clock->sleep(500ms);
            const std::optional<RunningApplication> front = workspace.frontmost();
            if (!front || front->processIdentifier != picked->processIdentifier) {
                samples.append(QJsonObject {{QStringLiteral("bundle"), entry}, {QStringLiteral("status"), QStringLiteral("activation_failed")}});
                continue;
            }
            const std::shared_ptr<Locator> locator = workspace.makeLocator(*picked);
            QElapsedTimer elapsed;
            elapsed.start();
            const VoiceConversationLocation ax = co_await locator->currentAXLocation();
            const VoiceConversationLocation combined = co_await locator->currentLocation();
            QJsonObject record {
                {QStringLiteral("bundle"), entry},
                {QStringLiteral("app"), picked->localizedName.value_or(entry)},
                {QStringLiteral("status"), sampledStatus},
                {QStringLiteral("axTrusted"), trusted},
                {QStringLiteral("screenTrusted"), workspace.screenCaptureAvailable()},
                {QStringLiteral("axTitle"), title(ax.target)},
                {QStringLiteral("axScope"), toString(ax.scope)},
                {QStringLiteral("axSource"), ax.source},
                {QStringLiteral("combinedTitle"), title(combined.target)},
                {QStringLiteral("axHistoryReusable"), ax.target && ax.target->canReuseHistory()},
                {QStringLiteral("combinedHistoryReusable"), combined.target && combined.target->canReuseHistory()},
                {QStringLiteral("axScopeDigest"), ax.target ? ax.target->scopeDigest() : QString()},
                {QStringLiteral("combinedScopeDigest"), combined.target ? combined.target->scopeDigest() : QString()},
                {QStringLiteral("combinedScope"), toString(combined.scope)},
                {QStringLiteral("combinedSource"), combined.source},
                {QStringLiteral("combinedReason"), combined.reason.value_or(QString())},
                {QStringLiteral("elapsedMs"), elapsed.elapsed()},
                {QLatin1String(reviewStatusKey), QStringLiteral("unreviewed")},
            };
            const std::optional<quint32> window = combined.target ? windowNumber(combined.target->windowIdentifier) : std::nullopt;
            if (window && workspace.screenCaptureAvailable()) {
                const QString number = QString::number(samples.size());
                try {
                    const Strip header = co_await workspace.captureStrip(*window, picked->processIdentifier, false);
                    const QString headerPath = folder + QLatin1Char('/') + number + QLatin1String(headerImageSuffix);
                    writeImage(header.image, headerPath);
                    record.insert(QStringLiteral("headerImage"), headerPath);
                    const Strip sidebar = co_await workspace.captureStrip(*window, picked->processIdentifier, true);
                    const QString sidebarPath = folder + QLatin1Char('/') + number + QStringLiteral("-sidebar.png");
                    writeImage(sidebar.image, sidebarPath);
                    record.insert(QStringLiteral("sidebarImage"), sidebarPath);
                    QJsonArray labels;
                    for (const VoiceConversationRecognition::Label& label : workspace.recognizeHeader(header.image, header.width))
                        labels.append(labelRecord(label));
                    record.insert(QLatin1String(headerLabelsKey), labels);
                } catch (const std::exception& captureError) {
                    record.insert(QStringLiteral("captureError"), QString::fromUtf8(captureError.what()));
                }
            }
            samples.append(record);
            workspace.printLine(QStringLiteral("%1 AX=%2 AX+OCR=%3 scope=%4 trusted=%5")
                                    .arg(entry, title(ax.target), title(combined.target), toString(combined.scope),
                                         trusted ? QStringLiteral("true") : QStringLiteral("false")));
            if (settings.switchChecks && wanted == QLatin1String("com.hnc.discord")
                && combined.scope == VoiceConversationScope::conversation) {
                QCoro::Task<QJsonArray> checks = evaluateSwitches(locator, *picked, folder, workspace);
                switchResults = co_await std::move(checks);
            }
        }
        const QJsonObject report {
            {QStringLiteral("samples"), samples},
            {QStringLiteral("switchResults"), switchResults},
            {QStringLiteral("axTrusted"), trusted},
            {QStringLiteral("revision"), settings.revision.isEmpty() ? QStringLiteral("unknown") : settings.revision},
            {QStringLiteral("executable"), settings.executable.isEmpty() ? QStringLiteral("unknown") : settings.executable},
        };
        reportPath = folder + QStringLiteral("/report.json");
        if (!PrivateFiles::writeAtomically(reportPath, QJsonDocument(report).toJson(QJsonDocument::Indented), &error))
            throw Failure(error);
        workspace.printLine(QStringLiteral("本机评测报告：") + reportPath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (before)
        workspace.activate(*before);
    if (failure)
        std::rethrow_exception(failure);
    co_return reportPath;
}

} // namespace ConversationEvaluation
