/*
 * Runs the app in simulated mode inside the test process and checks that its files land in a
 * temporary data folder while the redirected user folders stay empty. UserFolders repoints HOME
 * and the XDG variables first, then the platform and service origin variables are set, and only
 * after that is the app built, so code that reads them finds the test's values. An inner scope
 * destroys the app before the files are examined.
 */
#include "account/AccountSession.h"
#include "app/OrvaneApp.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "diagnostics/AppLifecycleDiagnostics.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/AppResponsivenessMonitor.h"
#include "diagnostics/DebugLog.h"
#include "diagnostics/DiagnosticLogging.h"
#include "diagnostics/JsonLinesSampleLog.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "tools/service-standin/ServiceStandIn.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// HOME and every XDG folder pointed into one empty tree for the test's lifetime.
class UserFolders {
public:
    UserFolders()
    {
        for (const char* name : variables) {
            // The flag is saved beside the value because a variable that was unset would otherwise
            // come back as set but empty.
            m_saved.emplace_back(name, qgetenv(name), qEnvironmentVariableIsSet(name));
            const QString folder = m_tree.path() + QLatin1Char('/') + QString::fromLatin1(name);
            QDir().mkpath(folder);
            // A runtime folder has to be accessible to its owner alone, and Qt complains about
            // XDG_RUNTIME_DIR with wider permissions.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv(name, QFile::encodeName(folder));
        }
    }

    ~UserFolders()
    {
        for (const auto& [name, value, wasSet] : m_saved) {
            if (wasSet)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }

    // Everything below the folders themselves.
    QStringList entries() const
    {
        QStringList found;
        QDirIterator it(m_tree.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Skips the folders the constructor made, whose parent is the tree itself: <tree>/HOME
            // is left out, <tree>/HOME/.cache is reported.
            if (QFileInfo(path).path() != m_tree.path())
                found.append(path);
        }
        return found;
    }

private:
    static constexpr const char* variables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
    // Removed after the destructor's body has run, so the variables point back to their old values
    // before the tree disappears.
    QTemporaryDir m_tree;
    std::vector<std::tuple<const char*, QByteArray, bool>> m_saved;
};

class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name)
    {
        qputenv(name, value);
    }
    ~ScopedVariable() { qunsetenv(m_name); }

private:
    // Just the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    const char* m_name;
};

} // namespace

// Each test runs in its own process, so the shared instances below are first made here.
TEST(SimulatedStartup, LeavesTheUserFoldersUntouched)
{
    // Declared first and so destroyed last: the real folders return once the service and the other
    // variables are gone.
    UserFolders user;
    TempDataRoot simulatedRoot;
    ScopedVariable platform("ORVANE_PLATFORM", "simulated");
    ServiceStandIn::Options options;
    options.stateFile = simulatedRoot.filePath(QStringLiteral("standin-state.json"));
    ServiceStandIn service(options);
    ASSERT_TRUE(service.listen());
    ScopedVariable origin("ORVANE_SERVICE_ORIGIN", service.origin().toString().toUtf8());
    DiagnosticLogging::setEnabled(true);

    {
        OrvaneApp app(simulatedRoot.services());
        app.start();
        ASSERT_TRUE(waitUntil([&] { return !app.account().restoring(); }, 10s));

        // Every process-wide service that keeps files or defaults does some work.
        InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
        AppLifecycleDiagnostics::shared().markLaunch();
        AppResponsivenessMonitor::shared().start();
        AppResponsivenessMonitor::shared().stop();
        IntentTrainingLog::shared().append(QJsonObject{{QStringLiteral("sample"), 1}});
        AssistantImageRoutingLog::shared().append(QJsonObject{{QStringLiteral("sample"), 2}});
        ORVANE_LOG(QStringLiteral("simulated startup test line"));
        // The logs are flushed before their files are looked for below.
        IntentTrainingLog::shared().flush();
        AssistantImageRoutingLog::shared().flush();
        DebugLog::shared().flush();
    }
    DiagnosticLogging::setEnabled(false);

    // The work landed in the simulated data folder, and nowhere in the user's.
    const QString data = simulatedRoot.orvaneFolder();
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/intent-training-samples.jsonl")));
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/assistant-image-routing-samples.jsonl")));
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/debug.log")));
    // Even an empty subfolder or a hidden file would fail this, since entries() lists both.
    EXPECT_EQ(user.entries(), QStringList());
}
