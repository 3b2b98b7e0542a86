/*
 * Checks where configuration text comes from and how it is cleaned: environment variables come
 * first, then support files, then bundled files, and unusable sources are passed over. Further
 * tests cover base URLs, the bundle identifier rule, build metadata and the real XDG data folder.
 * Most of them change one source and call config() again to see the effect. The URL table and the
 * file limit test need no fixture.
 */
#include "ConfigurationFixture.h"

#include "configuration/ConfigurationText.h"
#include "platform/PrivateFiles.h"
#include "platform/linux/StandardDataFolders.h"
#include "support/HostileFiles.h"

#include <QStandardPaths>

class ConfigurationSources : public ConfigurationFixture {};

TEST_F(ConfigurationSources, EnvironmentThenSupportFilesThenBundledFiles)
{
    const QStringList vars = {QStringLiteral("KORVELL_VEK_MODEL"), QStringLiteral("KORVELL_VEK_API_KEY")};
    const QStringList files = {QStringLiteral("a.txt"), QStringLiteral("b.txt")};

    // Sources are added from the weakest to the strongest, so each new one has to displace the
    // answer before it. In another order a later step could pass without proving anything.
    EXPECT_EQ(config().readTrimmedValue(vars, files), std::nullopt);
    writeBundledFile(QStringLiteral("a.txt"), "bundled-a");
    EXPECT_EQ(config().readTrimmedValue(vars, files), QStringLiteral("bundled-a"));
    // Any Application Support file beats every bundled file, in list order.
    writeSupportFile(QStringLiteral("b.txt"), "support-b\n");
    EXPECT_EQ(config().readTrimmedValue(vars, files), QStringLiteral("support-b"));
    // a.txt stands before b.txt in the list, so it wins within the support files. While a.txt
    // existed only in the bundle, the support copy of b.txt beat it: the folder counts before the
    // list position.
    writeSupportFile(QStringLiteral("a.txt"), "support-a");
    EXPECT_EQ(config().readTrimmedValue(vars, files), QStringLiteral("support-a"));
    // Any variable beats every file.
    setEnv("KORVELL_VEK_API_KEY", "second-var");
    EXPECT_EQ(config().readTrimmedValue(vars, files), QStringLiteral("second-var"));
    // This variable is set last but listed first, and the list order decides. The spaces and the
    // line break around the value are trimmed.
    setEnv("KORVELL_VEK_MODEL", "  first-var \n");
    EXPECT_EQ(config().readTrimmedValue(vars, files), QStringLiteral("first-var"));
}

TEST_F(ConfigurationSources, BlankAndUndecodableValuesAreSkipped)
{
    const QStringList vars = {QStringLiteral("KORVELL_VEK_MODEL")};
    const QStringList files = {QStringLiteral("blank.txt"), QStringLiteral("latin1.txt"), QStringLiteral("good.txt")};
    // A variable that is set but blank counts as absent, so the lookup goes on to the files.
    setEnv("KORVELL_VEK_MODEL", " \n\t \r\n");
    // Trimming has to cover Unicode white space as well as ASCII, or this file would win with a
    // lone space.
    writeSupportFile(QStringLiteral("blank.txt"), "\xe3\x80\x80 \n"); // ideographic space
    // In UTF-8 the byte e9 opens a three-byte sequence, and here nothing follows it. The whole
    // file is skipped; "caf" with a replacement character would be a wrong answer.
    writeSupportFile(QStringLiteral("latin1.txt"), "caf\xe9");
    writeSupportFile(QStringLiteral("good.txt"), "word\n");
    EXPECT_EQ(config().readTrimmedValue(vars, files), QStringLiteral("word"));
}

TEST_F(ConfigurationSources, WithoutResourcesTheLookupEndsAfterSupportFiles)
{
    writeBundledFile(QStringLiteral("a.txt"), "bundled");
    // The bundled file stays on disk. Taking the directory away from the bundle is enough to end
    // the lookup with no value.
    bundle->setResourcesDirectory(QString());
    EXPECT_EQ(config().readTrimmedValue({}, {QStringLiteral("a.txt")}), std::nullopt);
}

TEST_F(ConfigurationSources, ValuesAreReadAgainOnEveryCall)
{
    // One object is kept across both writes, so a cached value would show up as "one" in the
    // second read.
    const AppConfiguration c = config();
    writeSupportFile(QStringLiteral("vek-model.txt"), "one");
    EXPECT_EQ(c.vekModel(), QStringLiteral("one"));
    writeSupportFile(QStringLiteral("vek-model.txt"), "two");
    EXPECT_EQ(c.vekModel(), QStringLiteral("two"));
}

TEST(NormalizedBaseURL, Table)
{
    struct Case {
        const char* input;
        bool appendV1;
        const char* expected; // nullptr: none
    } cases[] = {
        {"host/", true, "https://host/v1"},
        {"http://host", true, "http://host/v1"},
        {"https://host/v1//", true, "https://host/v1"},
        {"https://host/api/v1/chat", true, "https://host/api/v1/chat/v1"},
        {"wss://host/api/v3/sauc/bigmodel_async/", false, "wss://host/api/v3/sauc/bigmodel_async"},
        {"  ws://127.0.0.1:9000/x \n", false, "ws://127.0.0.1:9000/x"},
        {" \n\t", true, nullptr},
        {" \n\t", false, nullptr},
        {"https://ho st/v1", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = AppConfiguration::normalizedBaseURL(QString::fromUtf8(c.input), c.appendV1);
        if (!c.expected)
            EXPECT_EQ(url, std::nullopt);
        else
            EXPECT_EQ(url.value_or(QUrl()).toString(), QString::fromUtf8(c.expected));
    }
}

TEST_F(ConfigurationSources, ProductionRuleAndFolders)
{
    EXPECT_FALSE(config().requiresAccountBackend());
    // The identifier has to match exactly: a capital letter or a .dev suffix is enough to make the
    // rule false.
    for (const char* other : {"com.kestrion.Orvane", "com.kestrion.orvane.dev", ""}) {
        setBundleIdentifier(QString::fromLatin1(other));
        EXPECT_FALSE(config().requiresAccountBackend()) << other;
    }
    setBundleIdentifier(QStringLiteral("com.kestrion.orvane"));
    EXPECT_TRUE(config().requiresAccountBackend());

    EXPECT_EQ(config().applicationSupportFolder(), root.orvaneFolder());
    EXPECT_EQ(config().voiceSampleManifestURL(), root.orvaneFolder() + QStringLiteral("/VoiceSamples/manifest.json"));
    // Asking for the paths must not create the folder.
    EXPECT_FALSE(QFileInfo::exists(root.orvaneFolder()));
}

TEST_F(ConfigurationSources, BuildMetadata)
{
    bundle->setInfoValue(QStringLiteral("ZenuBuildSource"), QStringLiteral("L"));
    // No build label is set yet, so this version also serves as the label, giving "L 57" in the
    // sidebar.
    bundle->setInfoValue(QStringLiteral("CFBundleVersion"), QStringLiteral("57"));
    // A value of spaces only is treated like a missing one and reads as "unknown".
    bundle->setInfoValue(QStringLiteral("ZenuBuildTime"), QStringLiteral("  "));
    bundle->setInfoValue(QStringLiteral("ZenuGitCommit"), 42);
    AppBuildMetadata metadata = config().appBuildMetadata();
    EXPECT_EQ(metadata.source, AppBuildMetadata::Source::local);
    EXPECT_EQ(metadata.buildLabel, QStringLiteral("57"));
    EXPECT_EQ(metadata.sidebarLabel(), QStringLiteral("L 57"));
    EXPECT_EQ(AppBuildMetadata::title(metadata.source), QStringLiteral("本地测试包"));
    EXPECT_EQ(metadata.buildTime, QStringLiteral("unknown"));
    EXPECT_EQ(metadata.revision, QStringLiteral("unknown")); // not text
    EXPECT_EQ(config().appBuild(), QStringLiteral("57"));
    EXPECT_EQ(config().appVersion(), QStringLiteral("unknown"));

    // The codes are case-sensitive: "g" is unknown although "G" is accepted below.
    for (const char* source : {"g", "X", ""}) {
        bundle->setInfoValue(QStringLiteral("ZenuBuildSource"), QString::fromLatin1(source));
        metadata = config().appBuildMetadata();
        EXPECT_EQ(metadata.source, AppBuildMetadata::Source::unknown) << source;
        EXPECT_TRUE(metadata.sidebarLabel().startsWith(QLatin1Char('?')));
    }
    bundle->setInfoValue(QStringLiteral("ZenuBuildSource"), QStringLiteral("G"));
    // Once present, the label beats the version 57, which is still set, and it is trimmed as well.
    bundle->setInfoValue(QStringLiteral("ZenuBuildLabel"), QStringLiteral(" 1.2-rc "));
    metadata = config().appBuildMetadata();
    EXPECT_EQ(metadata.sidebarLabel(), QStringLiteral("G 1.2-rc"));

    // Without a bundle every getter answers its default.
    PlatformServices bare = root.services();
    // bare is a copy, so the reset drops only its own pointer and the fixture keeps its bundle.
    bare.bundle.reset();
    const AppConfiguration unbundled(bare);
    EXPECT_EQ(unbundled.appVersion(), QStringLiteral("unknown"));
    EXPECT_EQ(unbundled.appBuild(), QStringLiteral("unknown"));
    EXPECT_EQ(unbundled.appBuildMetadata().source, AppBuildMetadata::Source::unknown);
}

TEST_F(ConfigurationSources, ApplicationSupportIsTheOrvaneFolderOfXdgDataHome)
{
    // The real folders of a user session, pointed at a temporary XDG_DATA_HOME.
    QStandardPaths::setTestModeEnabled(false);
    // Holds no object and exists for its deleter, which shared_ptr runs even for a null pointer.
    // Test mode is therefore switched on again when the scope ends, also when an ASSERT below
    // leaves the test early.
    const std::shared_ptr<void> restore(nullptr, [](void*) { QStandardPaths::setTestModeEnabled(true); });
    // Set through the fixture, so the destructor restores it, and before the folder is asked for.
    setEnv("XDG_DATA_HOME", root.filePath(QStringLiteral("xdg-data")).toUtf8());
    PlatformServices services = root.services();
    services.dataFolders = std::make_shared<StandardDataFolders>();
    const AppConfiguration installed(services, ZenuConfigurationContext(store));
    const QString folder = installed.applicationSupportFolder();

    EXPECT_EQ(folder, root.filePath(QStringLiteral("xdg-data/Orvane")));
    ASSERT_TRUE(PrivateFiles::ensureFolder(folder));
    ASSERT_TRUE(PrivateFiles::writeAtomically(folder + QStringLiteral("/openai-model.txt"), "xdg-model\n"));
    EXPECT_EQ(installed.openAIModel(OpenAIRequestScene::assistant), QStringLiteral("xdg-model"));
}

// A key file that is a FIFO, a link to /dev/zero or far too large counts as missing at
// once: the lookup goes on to the next source.
TEST_F(ConfigurationSources, OddOrOversizedValueFilesCountAsMissing)
{
    const QStringList files = {QStringLiteral("openai-api-key.txt")};
    // This copy is what the lookup must fall through to; any other result means the support file
    // was used or the search stopped there.
    writeBundledFile(files[0], "bundled-key");
    ASSERT_TRUE(PrivateFiles::ensureFolder(root.orvaneFolder()));
    for (const hostilefiles::Kind kind : hostilefiles::all) {
        SCOPED_TRACE(hostilefiles::name(kind));
        ASSERT_TRUE(hostilefiles::make(kind, root.orvaneFolder() + QLatin1Char('/') + files[0],
                                       ConfigurationText::valueFileLimit + 1));
        EXPECT_EQ(config().readTrimmedValue({}, files), QStringLiteral("bundled-key"));
    }
}

// The catalogue and prompt files have limits of their own; past them, or not regular
// files at all, they read as missing without blocking.
TEST(ConfigurationTextFiles, OddOrOversizedFilesReadAsMissing)
{
    TempDataRoot root;
    const QString path = root.filePath(QStringLiteral("text.tsv"));
    for (const qint64 limit : {ConfigurationText::catalogueFileLimit, ConfigurationText::promptFileLimit}) {
        for (const hostilefiles::Kind kind : hostilefiles::all) {
            SCOPED_TRACE(::testing::Message() << hostilefiles::name(kind) << " limit " << limit);
            // One byte past the limit is the smallest size that has to be refused.
            ASSERT_TRUE(hostilefiles::make(kind, path, limit + 1));
            EXPECT_EQ(ConfigurationText::readUtf8File(path, limit), std::nullopt);
        }
        // The limit is inclusive: a file of exactly that many bytes is read whole. The size check
        // compares UTF-16 units with bytes, which agree only for ASCII content.
        ASSERT_TRUE(hostilefiles::make(hostilefiles::Kind::oversized, path, limit));
        EXPECT_EQ(ConfigurationText::readUtf8File(path, limit).value_or(QString()).size(), limit);
    }
}
