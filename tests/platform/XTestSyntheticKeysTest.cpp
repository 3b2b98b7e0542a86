#include "platform/linux/XTestSyntheticKeys.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

TEST(XTestSyntheticKeys, PostsThePasteOnlyWhereXTestExists)
{
    for (bool withXTest : {true, false}) {
        SCOPED_TRACE(withXTest ? "with XTEST" : "without XTEST");
        X11TestSession::Options options;
        options.sessionBus = false;
        if (!withXTest)
            options.xvfbArguments = {QStringLiteral("-extension"), QStringLiteral("XTEST")};
        X11TestSession session(options);
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        XTestSyntheticKeys keys(session.display().toLocal8Bit());
        EXPECT_EQ(keys.hasXTest(), withXTest);
        EXPECT_EQ(keys.sendPaste(QStringLiteral("Editor")), withXTest);
        EXPECT_EQ(keys.sendPaste(QStringLiteral("konsole")), withXTest);
    }
}
