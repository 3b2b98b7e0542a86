/*
 * Feeds HotKeyRepeatFilter rows of presses at given times in seconds and checks which ones it
 * admits, with no manager or clock involved.
 */
#include "hotkeys/HotKeyRepeatFilter.h"

#include <gtest/gtest.h>

TEST(HotKeyRepeatFilter, DropsOnlyASystemRepeatOfTheSameActionWithinAFifthOfASecond)
{
    const HotKeyAction voice = HotKeyAction::voiceInput;
    const HotKeyAction translation = HotKeyAction::translation;
    struct Press {
        HotKeyAction action;
        // True for a registered system key, false for an Fn source, which is admitted regardless
        // but still starts the window.
        bool system;
        double at;
        bool admitted;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
    };
    // In the last case 1.25 is measured from the admitted press at 1.0, not from the dropped one
    // at 1.15.
    const Case cases[] = {
        {"0.1 s apart", {{voice, true, 1.0, true}, {voice, true, 1.1, false}}},
        {"0.25 s apart", {{voice, true, 1.0, true}, {voice, true, 1.25, true}}},
        {"an Fn source is never dropped", {{voice, true, 1.0, true}, {voice, false, 1.1, true}}},
        {"an Fn source starts the window", {{voice, false, 1.0, true}, {voice, true, 1.1, false}}},
        {"another action", {{voice, true, 1.0, true}, {translation, true, 1.1, true}}},
        {"a dropped press does not extend it",
         {{voice, true, 1.0, true}, {voice, true, 1.15, false}, {voice, true, 1.25, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filter remembers earlier presses, so each case needs its own.
        HotKeyRepeatFilter filter;
        for (const Press& press : c.presses)
            EXPECT_EQ(filter.admits(press.action, press.system, press.at), press.admitted) << press.at;
    }
}
