#pragma once

#include "insertion/TargetAppInserter.h"
#include "platform/AccessibilityCalls.h"
#include "platform/ClipboardFocus.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/input/SimulatedClickMonitor.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "platform/simulated/input/SimulatedSyntheticKeys.h"
#include "support/WaitUntil.h"

#include <QCoro/QCoroTimer>

#include <ostream>

// A failed comparison shows the result's case and reason.
inline void PrintTo(const TargetInsertionResult& result, std::ostream* out)
{
    *out << result.description().toStdString();
}

// The inserter tests' desktop.
namespace InserterDesktop {

namespace AX = AccessibilityAttribute;

inline PasteboardItem richClipboard()
{
    PasteboardItem item;
    item.setData(QStringLiteral("text/plain"), QByteArrayLiteral("earlier"));
    item.setData(Pasteboard::pngType, QByteArray("\x89PNG\r\n\x1a\n\0\1", 10));
    item.setData(QStringLiteral("application/x-orvane-test"), QByteArrayLiteral("custom"));
    return item;
}

// A clipboard that cannot tell whether anyone read what we wrote (Wayland's); otherwise the
// desktop's.
class UncountedPasteboard final : public Pasteboard {
public:
    explicit UncountedPasteboard(SimulatedPasteboard& pasteboard)
        : m_pasteboard(pasteboard)
    {
    }
    bool writeItem(const PasteboardItem& item) override { return m_pasteboard.writeItem(item); }
    qint64 changeCount() const override { return m_pasteboard.changeCount(); }
    QCoro::Task<PasteboardSnapshot> snapshot() override { return m_pasteboard.snapshot(); }
    bool restore(const PasteboardSnapshot& snapshot) override { return m_pasteboard.restore(snapshot); }

private:
    SimulatedPasteboard& m_pasteboard;
};

// A desktop with one editor application (pid 42 unless told) in front whose text field has the focus,
// a clipboard of three formats, and fake timers. Pasting inserts the clipboard's text at
// the field's caret, as the editor would.
struct Desktop {
    SimulatedAccessibilityService accessibility;
    SimulatedRunningApplications applications;
    SimulatedPasteboard pasteboard;
    SimulatedSyntheticKeys keys;
    SimulatedClickMonitor clicks;
    QList<std::chrono::milliseconds> sleeps;
    std::function<void(std::chrono::milliseconds)> onSleep;
    // Sleeps of this length last until it is cleared; the others end at once.
    std::shared_ptr<std::optional<std::chrono::milliseconds>> heldSleep = std::make_shared<std::optional<std::chrono::milliseconds>>();
    qint64 editor = 42;
    AccessibleElement app = accessibility.addApplication(editor);
    AccessibleElement field = accessibility.addElement(app, {{AX::role, QStringLiteral("AXTextArea")}, {AX::value, QStringLiteral("ab")},
        {AX::selectedTextRange, AccessibleTextRange {2, 0}}, {AX::position, QPointF(10, 20)}, {AX::size, QSizeF(300, 40)}});
    std::unique_ptr<TargetAppInserter> inserter;
    QList<TargetInsertionResult> completions;

    explicit Desktop(qint64 editorProcess = 42)
        : editor(editorProcess)
    {
        applications.launch(editor, QStringLiteral("org.example.editor"), QStringLiteral("Editor"), QStringLiteral("Editor"));
        applications.setFrontmost(editor);
        accessibility.setSystemFocus(field);
        pasteboard.writeItem(richClipboard());
        keys.setOnPaste([this] { pasteIntoField(); });
        answerFrontQuestionsWith(&applications);
    }

    // A new inserter whose questions about the front application go to `answering`, with the
    // desktop's clipboard keyboard hold where there is one.
    void answerFrontQuestionsWith(RunningApplications* answering, ClipboardFocus* clipboardFocus = nullptr)
    {
        answeringApplications = answering;
        heldClipboardFocus = clipboardFocus;
        rebuild();
    }
    // A new inserter using the clipboard through `face` (Wayland's, say).
    void useClipboardFace(Pasteboard* face)
    {
        clipboardFace = face;
        rebuild();
    }
    // A new inserter pasting with `pasteKeys` (a desktop portal's, say).
    void usePasteKeys(SyntheticKeys* pasteKeys)
    {
        keysInUse = pasteKeys;
        rebuild();
    }
    // A new inserter whose deadlines run on `clock`, which the desktop's sleeps advance.
    void useClock(SimulatedClock* simulated)
    {
        clock = simulated;
        rebuild();
    }

    RunningApplications* answeringApplications = &applications;
    ClipboardFocus* heldClipboardFocus = nullptr;
    Pasteboard* clipboardFace = &pasteboard;
    SimulatedClock* clock = nullptr;
    SyntheticKeys* keysInUse = &keys;
    // Sleeps last as long as asked, for peers that answer in their own time.
    bool realSleeps = false;
    // The program's window with the keyboard while it is in front.
    QWidget* ownWindow = nullptr;

    void rebuild()
    {
        TargetAppInserter::Services services;
        services.clipboardFocus = heldClipboardFocus;
        services.accessibility = &accessibility;
        services.applications = answeringApplications;
        services.pasteboard = clipboardFace;
        services.clock = clock;
        services.keys = keysInUse;
        services.clicks = &clicks;
        services.ownInputWindow = [this] { return ownWindow; };
        services.sleep = [this](std::chrono::milliseconds duration) { return fakeSleep(duration); };
        inserter = std::make_unique<TargetAppInserter>(services);
    }

    QCoro::Task<> fakeSleep(std::chrono::milliseconds duration)
    {
        sleeps.append(duration);
        if (onSleep)
            onSleep(duration);
        // Shared: a held sleep may outlive the desktop, whose end lets it go.
        const std::shared_ptr<std::optional<std::chrono::milliseconds>> held = heldSleep;
        SimulatedClock* const sleptOn = clock;
        if (realSleeps)
            co_await QCoro::sleepFor(duration);
        do
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        while (*held == duration);
        if (sleptOn)
            sleptOn->advance(duration);
    }

    void pasteIntoField()
    {
        typeIntoField(QString::fromUtf8(
            pasteboard.readByTheFrontApplication().value(0).data(QStringLiteral("text/plain")).value_or(QByteArray())));
    }

    // Replaces the field's selection with `text`, the caret after it.
    void typeIntoField(const QString& text)
    {
        const auto value = std::get<QString>(accessibility.stored(field, AX::value));
        const auto range = std::get<AccessibleTextRange>(accessibility.stored(field, AX::selectedTextRange));
        accessibility.set(field, AX::value, QString(value).replace(range.location, range.length, text));
        accessibility.set(field, AX::selectedTextRange, AccessibleTextRange {range.location + text.size(), 0});
    }

    // A new inserter whose deadlines, and the target's slow or hung reads (each `readCost`
    // more), run on `simulated`; `finishOn` moves it on to where the reads wait.
    void useClockForReads(SimulatedClock* simulated, std::chrono::milliseconds readCost = std::chrono::milliseconds(0))
    {
        accessibility.useClock(simulated, readCost);
        useClock(simulated);
    }
    // Waits for the final result while moving `simulated` on to wherever a read or a look
    // waits for it.
    bool finishOn(SimulatedClock& simulated, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return waitUntil([&] {
            simulated.advanceToNextWake();
            return finished();
        }, timeout);
    }

    // Work still running on the accessibility threads reads these services.
    ~Desktop()
    {
        heldSleep->reset();
        if (clock)
            clock->releaseWaits();
        AccessibilityCalls::pool().waitForDone(5000);
    }

    TargetInsertionResult insert(const QString& text, bool followsCurrentFocus = true)
    {
        return inserter->insert(text, followsCurrentFocus, {}, {}, [this](const TargetInsertionResult& result) { completions.append(result); });
    }
    bool finished() const { return !completions.isEmpty() && completions.last().isFinal(); }
    QString fieldValue() { return std::get<QString>(accessibility.stored(field, AX::value)); }
};

} // namespace InserterDesktop
