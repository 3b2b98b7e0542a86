/*
 * Pins down which origin the service address is built from and which URLs count as encrypted or
 * local. The first test compares the origin with the build's own host, then feeds a table of
 * values through the environment variable and expects either the given origin or the build's one.
 * The second test checks the URL rule by itself, with no environment involved.
 */
#include "ConfigurationFixture.h"

#include "configuration/ServiceOrigin.h"
#include "platform/OrvaneBuildInfo.h"

class ServiceOriginTest : public ConfigurationFixture {};

TEST_F(ServiceOriginTest, BuildHostUnlessALoopbackOrHttpsOriginIsGiven)
{
    const QString buildOrigin = QStringLiteral("https://") + QString::fromUtf8(OrvaneBuildInfo::serviceHost);
    EXPECT_EQ(ServiceOrigin::origin().toString(), buildOrigin);
    EXPECT_EQ(ServiceOrigin::endpoint(QStringLiteral("/api/zenu/config")).toString(), buildOrigin + QStringLiteral("/api/zenu/config"));
    // The checks above hold for production builds too, so the skip comes after them.
    if (OrvaneBuildInfo::productionBuild)
        GTEST_SKIP() << "production builds ignore the variable";

    struct Case {
        const char* value;
        const char* origin; // nullptr: the build's origin
    } cases[] = {
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        {"http://localhost:9/", "http://localhost:9"},
        {"https://staging.example", "https://staging.example"},
        {"http://staging.example", nullptr},
        {"https://u:p@staging.example", nullptr},
        {"https://staging.example/base", nullptr},
        {"ftp://127.0.0.1", nullptr},
        {"staging.example", nullptr},
    };
    for (const Case& c : cases) {
        // origin() has already run by now, so a result cached on first use would fail this table.
        setEnv(ServiceOrigin::environmentKey, c.value);
        EXPECT_EQ(ServiceOrigin::origin().toString(), c.origin ? QString::fromLatin1(c.origin) : buildOrigin) << c.value;
    }
}

TEST(ServiceOriginSecurity, CredentialsOnlyOverTlsOrLoopback)
{
    EXPECT_TRUE(ServiceOrigin::isSecureOrLoopback(QUrl(QStringLiteral("https://h.example"))));
    EXPECT_TRUE(ServiceOrigin::isSecureOrLoopback(QUrl(QStringLiteral("wss://h.example/ws"))));
    EXPECT_TRUE(ServiceOrigin::isSecureOrLoopback(QUrl(QStringLiteral("http://[::1]:80"))));
    EXPECT_TRUE(ServiceOrigin::isSecureOrLoopback(QUrl(QStringLiteral("ws://127.0.0.5:80"))));
    EXPECT_FALSE(ServiceOrigin::isSecureOrLoopback(QUrl(QStringLiteral("http://h.example"))));
    // The host only begins like a loopback address, so comparing prefixes would wrongly accept it.
    EXPECT_FALSE(ServiceOrigin::isSecureOrLoopback(QUrl(QStringLiteral("http://127.0.0.1.example"))));
}
