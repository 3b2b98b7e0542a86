/*
 * Tests a shortcut capture field that hears each key twice, from scripted low-level taps and from
 * Qt's own key events. The fixture builds a shown window with an active field and collects what
 * both callbacks deliver into one ordered list, which the tests compare with the expected reports.
 * Shared key state links the two paths, so that a lone Fn press is not reported by both. The tests
 * also cover which tap counts for an event, recovery of a disabled tap, silence while another
 * application is active, and when watching starts and stops.
 */
#include "settings/HotKeyCaptureField.h"
#include "platform/input/KeyStateReader.h"
#include "platform/simulated/input/SimulatedKeyCaptureTaps.h"
#include "support/SharedDebugLog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <unistd.h>

namespace {

using Layer = KeyboardEventLayer;

// Native keys of the standard evdev keymap (105 right Ctrl, which plays Fn).
constexpr quint32 rightCtrl = 105, leftCtrl = 37, rightShift = 62, keyK = 45;
constexpr std::uint32_t keyDown = KeyboardEvent::keyDown, flagsChanged = KeyboardEvent::flagsChanged;
constexpr std::uint64_t fn = EventFlag::secondaryFn, shift = EventFlag::shift;

// One report from either path. The key numbers differ between them: K is 40 from the low-level
// path and native code 45 from Qt.
struct Report {
    bool lowLevel;
    std::uint32_t type;
    std::uint32_t keyCode;
    std::uint64_t flags;
    bool operator==(const Report&) const = default;
};

// GoogleTest finds this by its name and prints failed comparisons with it.
void PrintTo(const Report& r, std::ostream* os)
{
    *os << (r.lowLevel ? "low" : "qt") << " type=" << r.type << " key=" << r.keyCode << " flags=0x" << std::hex << r.flags;
}

// A shown window holding one active capture field over scripted watchers; what the field
// reports on either path, in order.
class KeyCaptureField : public ::testing::Test {
protected:
    void SetUp() override { makeField(); }

    // Replaces any earlier window together with its field, so a test can start over with other tap
    // layers, key state or held flags. Those must be set before the call, since the new field is
    // capturing when it returns.
    void makeField(std::uint64_t heldAtStart = 0)
    {
        window = std::make_unique<QWidget>();
        new QVBoxLayout(window.get());
        HotKeyCaptureField::Sources sources;
        sources.lowLevel = &taps;
        sources.state = state;
        sources.heldFlags = [heldAtStart] { return heldAtStart; };
        // Reads the member on every call, so a test can switch applications without rebuilding the
        // field.
        sources.applicationActive = [this] { return active; };
        auto* f = new HotKeyCaptureField(QStringLiteral("按下快捷键…"), true, sources, window.get());
        window->layout()->addWidget(f);
        f->setOnCapture([this](const QKeyEvent& event, std::uint64_t held) {
            // Qt's event does not carry the low-level event type, so it is derived from the scan
            // code: the three modifiers count as flag changes, any other key as a key-down.
            const bool modifier = event.nativeScanCode() == rightCtrl || event.nativeScanCode() == leftCtrl
                || event.nativeScanCode() == rightShift;
            reports.append({false, modifier ? flagsChanged : keyDown, event.nativeScanCode(), held});
        });
        f->setOnCaptureLowLevel([this](std::uint32_t type, std::uint32_t keyCode, std::uint64_t flags) {
            reports.append({true, type, keyCode, flags});
        });
        f->setCaptureActive(true);
        window->show();
        // The window owns the field through its layout, so this pointer is valid until the next
        // makeField.
        fieldPointer = f;
    }

    // A key event through the application, as Qt delivers it to the focused window.
    void qtKey(QEvent::Type type, quint32 native)
    {
        // Carries just the native code, with no Qt key and no modifiers, so held flags in a report
        // cannot stem from the event.
        QKeyEvent event(type, 0, Qt::NoModifier, native, 0, 0);
        QApplication::sendEvent(window.get(), &event);
    }
    // A pid of 0 stands for the keyboard itself, any other for the process that posted the key.
    void low(Layer layer, std::uint32_t type, std::uint32_t keyCode, std::uint64_t flags, qint64 pid = 0)
    {
        KeyboardEvent event;
        event.type = type;
        event.keyCode = keyCode;
        event.flags = flags;
        event.sourceProcessID = pid;
        taps.deliver(layer, event);
    }

    // Declared before the window, so it outlives the field, which keeps its address.
    SimulatedKeyCaptureTaps taps;
    std::shared_ptr<KeyCaptureState> state = std::make_shared<KeyCaptureState>();
    bool active = true;
    std::unique_ptr<QWidget> window;
    HotKeyCaptureField* fieldPointer = nullptr;
    QList<Report> reports;
};

} // namespace

// Fn is held back on its press because a second key may follow. It is reported on release if none
// did, and by one path alone.
TEST_F(KeyCaptureField, FnRuleHoldsBackFnAndReportsALonePressOnceOnRelease)
{
    // Each step comes as the two paths would bring it: the low-level copy first, then Qt's.
    struct Step {
        std::uint32_t type;
        quint32 native;
        std::uint32_t keyCode;
        std::uint64_t flags;
        QEvent::Type qtType;
    };
    struct Case {
        const char* name;
        std::uint64_t heldAtStart;
        QList<Step> steps;
        QList<Report> expected;
    };
    // The flags are those after the change: fn while it is down, 0 once it is up.
    const Step fnDown {flagsChanged, rightCtrl, 63, fn, QEvent::KeyPress};
    const Step fnUp {flagsChanged, rightCtrl, 63, 0, QEvent::KeyRelease};
    const Case cases[] = {
        {"lone Fn: once, on the release, by the path that sees it first", 0, {fnDown, fnUp},
         {{true, flagsChanged, 63, 0}}},
        {"Fn + K: the key-down on both paths, never the Fn release", 0,
         {fnDown, {keyDown, keyK, 40, fn, QEvent::KeyPress}, fnUp},
         {{true, keyDown, 40, fn}, {false, keyDown, keyK, fn}}},
        {"Fn held before the capture: its release is ignored", fn, {fnUp}, {}},
        {"Fn + Shift: Shift's change at once", 0, {fnDown, {flagsChanged, rightShift, 60, fn | shift, QEvent::KeyPress}},
         {{true, flagsChanged, 60, fn | shift}, {false, flagsChanged, rightShift, fn | shift}}},
        {"a modifier alone is reported", 0, {{flagsChanged, leftCtrl, 59, EventFlag::control, QEvent::KeyPress}},
         {{true, flagsChanged, 59, EventFlag::control}, {false, flagsChanged, leftCtrl, EventFlag::control}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case, set before makeField hands it to the field, so that no Fn
        // press carries over from the case before.
        state = std::make_shared<KeyCaptureState>();
        makeField(c.heldAtStart);
        reports.clear();
        for (const Step& step : c.steps) {
            low(Layer::hardware, step.type, step.keyCode, step.flags);
            qtKey(step.qtType, step.native);
        }
        EXPECT_EQ(reports, c.expected);
    }
}

// With both layers present, keyboard events count at the hardware layer and posted ones at the
// session layer, which drops the second copy of each. A layer that is alone takes both kinds, and
// keys posted by this very process are dropped.
TEST_F(KeyCaptureField, EachEventComesThroughOneTapAndOwnPostedKeysNever)
{
    const qint64 own = ::getpid();
    struct Case {
        const char* name;
        std::set<Layer> layers;
        Layer layer;
        qint64 pid;
        bool reported;
    };
    const Case cases[] = {
        {"keyboard at the hardware layer", {Layer::hardware, Layer::session}, Layer::hardware, 0, true},
        {"keyboard copy at the session layer", {Layer::hardware, Layer::session}, Layer::session, 0, false},
        {"posted key at the session layer", {Layer::hardware, Layer::session}, Layer::session, 4242, true},
        {"posted key copy at the hardware layer", {Layer::hardware, Layer::session}, Layer::hardware, 4242, false},
        {"posted key with the hardware layer alone", {Layer::hardware}, Layer::hardware, 4242, true},
        {"keyboard with the session layer alone", {Layer::session}, Layer::session, 0, true},
        {"our own paste keys", {Layer::hardware, Layer::session}, Layer::session, own, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the field is rebuilt, because it starts watching when it is shown.
        taps.setLayers(c.layers);
        makeField();
        reports.clear();
        low(c.layer, keyDown, 40, EventFlag::control, c.pid);
        EXPECT_EQ(reports.size(), c.reported ? 1 : 0);
    }
}

TEST_F(KeyCaptureField, ADisabledTapIsSwitchedBackOnAndKeepsReporting)
{
    SharedDebugLog log;
    taps.disable(Layer::hardware);
    EXPECT_TRUE(taps.isEnabled(Layer::hardware));
    EXPECT_EQ(taps.enables(Layer::hardware), 1);
    EXPECT_EQ(log.linesWith(QStringLiteral("hotkey capture eventTap reenabled type=4294967294")).size(), 1);
    // The notice about the disabled tap is not a key and must not reach the callback.
    EXPECT_TRUE(reports.isEmpty());
    low(Layer::hardware, keyDown, 40, EventFlag::control);
    EXPECT_EQ(reports.size(), 1);
}

// The log matters as much as the callback here, since logged key codes would reveal what was typed
// in another program.
TEST_F(KeyCaptureField, KeysTypedWhileAnotherApplicationIsActiveAreNeitherReportedNorLogged)
{
    SharedDebugLog log;
    active = false;
    low(Layer::hardware, keyDown, 8, EventFlag::control); // Ctrl+C typed elsewhere
    low(Layer::hardware, keyDown, 0, 0);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(log.linesWith(QStringLiteral("hotkey capture lowLevel")).isEmpty());

    active = true;
    // The same field reports again as soon as the application is active, without a new capture.
    low(Layer::hardware, keyDown, 40, EventFlag::control);
    EXPECT_EQ(reports, (QList<Report> {{true, keyDown, 40, EventFlag::control}}));
    EXPECT_EQ(log.linesWith(QStringLiteral("hotkey capture lowLevel type=10 keyCode=40 flags=")).size(), 1);
}

TEST_F(KeyCaptureField, WatchesOnlyWhileActiveAndShownAndTakesEveryKeyMeanwhile)
{
    EXPECT_TRUE(taps.watching());
    EXPECT_TRUE(fieldPointer->isCapturing());
    // Escape reaches the field and nothing else.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
    // True means the event was taken, so Escape does not travel on, for instance to close a
    // dialog.
    EXPECT_TRUE(QApplication::sendEvent(window.get(), &escape));
    fieldPointer->setCaptureActive(false);
    EXPECT_FALSE(taps.watching());
    EXPECT_FALSE(fieldPointer->isCapturing());
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
    // Key events start out accepted, so the flag is cleared first. It then stays false unless
    // someone takes the event.
    again.ignore();
    QApplication::sendEvent(window.get(), &again);
    EXPECT_FALSE(again.isAccepted());
    fieldPointer->setCaptureActive(true);
    // Hiding stops the watching though the capture is still switched on, so showing the window
    // again is enough to resume it.
    window->hide();
    EXPECT_FALSE(taps.watching());
    window->show();
    EXPECT_TRUE(taps.watching());
}
