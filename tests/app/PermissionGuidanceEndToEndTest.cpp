#include "ProgramOnDesktop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace desktop_e2e;

namespace {

// The real program on a desktop whose sound server offers no input: the microphone button of
// the first-run guide or of the settings page opens the desktop's sound settings (a fake
// settings program first on PATH, recording its arguments and showing a window) and the
// guidance panel beside it.
class PermissionGuidanceEndToEnd : public ProgramOnDesktop {
protected:
    enum class From { guide, settingsPage };

    void launchOn(const QString& desktop, const QString& settingsProgram, From from)
    {
        const QString bin = scratch.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        argumentsFile = scratch.filePath(settingsProgram + QStringLiteral(".arguments"));
        QFile script(bin + QLatin1Char('/') + settingsProgram);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part'\nmv '%1.part' '%1'\nexec '%2' -name %3 --text settings\n")
                         .arg(argumentsFile, QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), settingsProgram)
                         .toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        Launch how;
        how.microphoneInput = false;
        how.guideFinished = from != From::guide;
        how.defaults.insert(QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans"));
        how.variables.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        how.variables.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        ASSERT_NO_FATAL_FAILURE(launch(how));
        if (from == From::settingsPage) {
            ASSERT_NO_FATAL_FAILURE(openSection(QStringLiteral("设置")));
        }
        if (from == From::guide)
            buttonName = [](const QString& n) { return n == QStringLiteral("去授权"); };
        else
            buttonName = [](const QString& n) { return n.endsWith(QStringLiteral("：麦克风")); };
    }

    // Presses the microphone row's button and waits for the settings program's arguments. On
    // the guide's page the microphone's is the one request button showing: the desktop grants
    // the other two.
    QStringList pressMicrophoneButton()
    {
        std::optional<AccessibleElement> button;
        EXPECT_TRUE(waitUntil([&] {
            return (button = showingNamed(buttonName, nullptr, pushButtonRole)).has_value();
        }, 20s)) << "no microphone button";
        if (!button || !atspi->press(*button))
            return {};
        QFile file(argumentsFile);
        waitUntil([&] { return file.exists(); }, 20s);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString argumentsFile;
    std::function<bool(const QString&)> buttonName;
};

} // namespace

// GNOME, from the first-run guide: the sound page opens, the panel shows without taking the
// focus, and an input appearing on the sound server is noticed: the panel says so and closes.
TEST_F(PermissionGuidanceEndToEnd, TheMicrophoneButtonOpensTheSoundPageAndThePanelUntilAnInputAppears)
{
    ASSERT_NO_FATAL_FAILURE(launchOn(QStringLiteral("GNOME"), QStringLiteral("gnome-control-center"), From::guide));
    EXPECT_EQ(pressMicrophoneButton(), QStringList {QStringLiteral("sound")});

    std::optional<AccessibleElement> panel;
    ASSERT_TRUE(waitUntil([&] { return (panel = showingWindow(QStringLiteral("开启麦克风"))).has_value(); }, 20s)) << "no guidance panel";
    EXPECT_FALSE(AtSpi::has(atspi->states(*panel), activeState)) << "the panel took the focus";

    ASSERT_EQ(runTool(QStringLiteral("pactl"),
                      {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                       QStringLiteral("sink_name=") + PulseAudioTestServer::sinkName()},
                      environment),
              0);
    EXPECT_TRUE(waitUntil([&] {
        return showingNamed([](const QString& n) { return n.contains(QStringLiteral("已开启")); }, nullptr, 0, *panel).has_value();
    }, 5s)) << "the grant was not noticed";
    EXPECT_TRUE(waitUntil([&] { return !showingWindow(QStringLiteral("开启麦克风")); }, 5s)) << "the panel stayed";
}

// KDE Plasma, from the settings page: its own sound page.
TEST_F(PermissionGuidanceEndToEnd, OnKdeTheMicrophoneButtonOpensItsSoundModule)
{
    ASSERT_NO_FATAL_FAILURE(launchOn(QStringLiteral("KDE"), QStringLiteral("systemsettings"), From::settingsPage));
    EXPECT_EQ(pressMicrophoneButton(), QStringList {QStringLiteral("kcm_pulseaudio")});
}
