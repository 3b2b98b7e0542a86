// Qt's own window decorations on Wayland: left to a compositor that draws the frames, asked
// before Qt starts.
#include "platform/wayland/WaylandDecorations.h"
#include "support/WaylandTestSession.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

constexpr const char* platformVariable = "QT_QPA_PLATFORM";
constexpr const char* decorationsVariable = "QT_WAYLAND_DISABLE_WINDOWDECORATION";

// Keeps an unset variable apart from one set to nothing: qgetenv alone gives an empty array for
// both, and putting the environment back needs to know which it was.
std::optional<QByteArray> variable(const char* name)
{
    return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
}

// The counterpart of variable(): nullopt removes the name from the environment instead of setting
// it empty.
void setVariable(const char* name, const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

} // namespace

TEST(WaylandDecorations, QtLeavesTheFramesToKWinUnlessTheUserOrAnotherPlatformDecides)
{
    WaylandTestSession session;
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    const QProcessEnvironment environment = session.environment();
    const QString kwin = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/')
                         + environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    const auto ourPlatform = variable(platformVariable);
    const auto ourDecorations = variable(decorationsVariable);
    // The environment belongs to the whole process, so later tests would see the last case's
    // values. The guard puts back what was read above however the body is left.
    const auto restore = qScopeGuard([&] {
        setVariable(platformVariable, ourPlatform);
        setVariable(decorationsVariable, ourDecorations);
    });
    const struct {
        const char* name;
        std::optional<QByteArray> platform;
        std::optional<QByteArray> userDecorations;
        QString socket;
        // What the call returns; `decorations` below is what the variable holds afterwards. The
        // two are checked apart because false does not mean unset: with the user's "0" the call
        // returns false and "0" must still be there.
        bool switchedOff;
        std::optional<QByteArray> decorations;
    } cases[] = {
        {"KWin, Qt picks the platform", std::nullopt, std::nullopt, kwin, true, "1"},
        {"KWin, Wayland named with a fallback", "wayland;xcb", std::nullopt, kwin, true, "1"},
        {"KWin through XWayland", "xcb", std::nullopt, kwin, false, std::nullopt},
        {"the user's own choice", std::nullopt, "0", kwin, false, "0"},
        {"no compositor answers", std::nullopt, std::nullopt, kwin + QStringLiteral("-missing"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set anew each round. The first case ends with decorations at "1",
        // which the second would otherwise start with as if the user had chosen it.
        setVariable(platformVariable, c.platform);
        setVariable(decorationsVariable, c.userDecorations);
        EXPECT_EQ(WaylandDecorations::leaveToCompositor(5s, c.socket), c.switchedOff);
        EXPECT_EQ(variable(decorationsVariable), c.decorations);
    }
}

TEST(WaylandDecorations, OnlyAnXdgDecorationManagerDrawsTheFrames)
{
    // The base list names no decoration manager. Each check below adds a single name to a copy of
    // it, so that name alone accounts for a different result.
    const QList<QByteArray> mutter {"wl_compositor", "wl_shm", "xdg_wm_base", "gtk_shell1", "wl_seat"};
    EXPECT_FALSE(WaylandDecorations::compositorDraws(mutter));
    EXPECT_FALSE(WaylandDecorations::compositorDraws(mutter + QList<QByteArray> {"org_kde_kwin_server_decoration_manager"}))
        << "Qt 6 asks for frames through xdg-decoration only";
    EXPECT_TRUE(WaylandDecorations::compositorDraws(mutter + QList<QByteArray> {"zxdg_decoration_manager_v1"}));
}
