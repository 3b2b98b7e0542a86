// Dictations into a field of a GNOME-like desktop, whose clipboard only the Clipboard portal
// of our remote-desktop session reaches.
#include "InserterDesktop.h"

#include "support/PortalClipboardDesktop.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTimer>

using namespace std::chrono_literals;
using namespace InserterDesktop;

namespace {

// What the user copied before dictation `index`: text, HTML and a picture, different each time.
PasteboardItem usersCopy(int index)
{
    QImage image(48, 32, QImage::Format_ARGB32);
    image.fill(QColor(40 * index % 256, 90, 200, 128 + index));
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    image.save(&png, "PNG");
    PasteboardItem item;
    item.setData(QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("早先 %1\r\n").arg(index).toUtf8());
    item.setData(QStringLiteral("text/html"), QStringLiteral("<p>早先 <i>%1</i></p>").arg(index).toUtf8());
    item.setData(Pasteboard::pngType, png.data());
    return item;
}

// The inserter's desktop pasting through the GNOME-like desktop's keys and clipboard.
void pasteThrough(PortalClipboardDesktop& gnome, Desktop& desktop)
{
    desktop.realSleeps = true;
    desktop.usePasteKeys(gnome.keys.get());
    desktop.useClipboardFace(gnome.pasteboard.get());
}

// The compositor's field takes what it read from the selection as the paste.
class FieldTakesPastes {
public:
    FieldTakesPastes(PortalClipboardDesktop& gnome, Desktop& desktop)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, &gnome, &desktop] {
            const QStringList pasted = gnome.clipboard->pastedTexts();
            for (; m_typed < pasted.size(); ++m_typed)
                desktop.typeIntoField(pasted.at(m_typed));
        });
        m_timer.start(5);
    }

private:
    qsizetype m_typed = 0;
    QTimer m_timer;
};

// What the user copies on the GNOME-like desktop, once our side has heard of it.
void userCopies(PortalClipboardDesktop& gnome, const PasteboardItem& copied)
{
    const qint64 beforeCopy = gnome.pasteboard->changeCount();
    gnome.onClipboard([&](FakeClipboardPortal& c) { c.userCopies(copied); });
    ASSERT_TRUE(waitUntil([&] { return gnome.pasteboard->changeCount() != beforeCopy; })) << "the copy was not told";
}

} // namespace

TEST(PortalClipboardPaste, TenDictationsLandAndTheUsersClipboardComesBackByteForByteAfterEach)
{
    PortalClipboardDesktop gnome;
    ASSERT_TRUE(gnome.isUp()) << "dbus-daemon is missing";
    ASSERT_TRUE(gnome.startOurSide(true));
    Desktop desktop;
    pasteThrough(gnome, desktop);
    FieldTakesPastes field(gnome, desktop);

    QString expected = QStringLiteral("ab");
    for (int index = 0; index < 10; ++index) {
        SCOPED_TRACE(index);
        const PasteboardItem copied = usersCopy(index);
        ASSERT_NO_FATAL_FAILURE(userCopies(gnome, copied));

        const QString text = QStringLiteral("第%1句话。").arg(index + 1);
        const int offers = gnome.clipboard->calls(QStringLiteral("SetSelection"));
        desktop.completions.clear();
        desktop.insert(text);
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }, 15s));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(QStringLiteral("Editor")));
        expected += text;
        EXPECT_EQ(desktop.fieldValue(), expected);

        // Our text, then the user's clipboard given back.
        ASSERT_TRUE(waitUntil([&] { return gnome.clipboard->calls(QStringLiteral("SetSelection")) == offers + 2; }))
            << "the user's clipboard was not offered again";
        // GTK applications and browsers ask for the utf-8 type first: ours offers it, and it
        // carried the paste.
        const QStringList ours = gnome.clipboard->offers().value(offers);
        EXPECT_TRUE(ours.contains(QStringLiteral("text/plain"))) << ours.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(ours.contains(QStringLiteral("text/plain;charset=utf-8"))) << ours.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(gnome.clipboard->pastedTypes().value(index), QStringLiteral("text/plain;charset=utf-8"));
        gnome.onClipboard([](FakeClipboardPortal& c) { c.readSelection(); });
        std::optional<PasteboardItem> back;
        ASSERT_TRUE(waitUntil([&] { return (back = gnome.clipboard->lastRead()).has_value(); }));
        EXPECT_EQ(*back, copied) << "the user's clipboard came back changed";
    }
    EXPECT_EQ(gnome.clipboard->pastedTexts().size(), 10);
    EXPECT_EQ(gnome.compositors->writes(), 0) << "nothing went the compositor's way";
    EXPECT_EQ(gnome.keysSent().size(), 40) << "Ctrl and V, each pressed and released, per dictation";
}

// A field that never takes the Ctrl+V: the status says the user's clipboard comes back
// shortly, and once the paste has had its time the selection is the user's again.
TEST(PortalClipboardPaste, APasteTheFieldNeverTakesGivesTheUsersClipboardBack)
{
    PortalClipboardDesktop gnome;
    ASSERT_TRUE(gnome.isUp()) << "dbus-daemon is missing";
    ASSERT_TRUE(gnome.startOurSide(true));
    Desktop desktop;
    pasteThrough(gnome, desktop);
    gnome.onClipboard([](FakeClipboardPortal& c) { c.setFieldIgnoresPaste(true); });
    const PasteboardItem copied = usersCopy(1);
    ASSERT_NO_FATAL_FAILURE(userCopies(gnome, copied));

    desktop.insert(QStringLiteral("没人接的话。"));
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }, 15s));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::retained(InsertionReason::pasteNotTakenClipboardSoon));
    EXPECT_EQ(desktop.fieldValue(), QStringLiteral("ab"));

    // Nobody reads the selection meanwhile: the restore comes after its polls alone.
    const int offers = gnome.clipboard->calls(QStringLiteral("SetSelection"));
    EXPECT_TRUE(waitUntil([&] { return gnome.clipboard->calls(QStringLiteral("SetSelection")) > offers; }, 10s))
        << "the user's clipboard was not offered again";
    std::optional<PasteboardItem> back;
    gnome.onClipboard([](FakeClipboardPortal& c) { c.readSelection(); });
    ASSERT_TRUE(waitUntil([&] { return (back = gnome.clipboard->lastRead()).has_value(); }));
    EXPECT_EQ(*back, copied) << "the selection holds " << back->data(Pasteboard::textType).value_or("nothing").constData();
}

// Where our text cannot reach the selection the target reads (no Clipboard interface, the
// request refused, the consent without the clipboard), no key goes out: the field gets
// nothing (the user's old clipboard least of all), and the status says why.
TEST(PortalClipboardPaste, WithoutTheClipboardRouteNoKeyIsSent)
{
    const struct {
        const char* name;
        std::function<void(FakeClipboardPortal&)> desktop;
        QString reason;
    } cases[] = {
        {"no Clipboard interface", [](FakeClipboardPortal& c) { c.setOffered(false); }, InsertionReason::pasteNoClipboardPortal},
        {"the request refused", [](FakeClipboardPortal& c) { c.setRefusesRequest(true); }, InsertionReason::pasteClipboardRefused},
        {"the consent without the clipboard", [](FakeClipboardPortal& c) { c.setEnablesClipboard(false); },
            InsertionReason::pasteClipboardDisabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortalClipboardDesktop gnome;
        ASSERT_TRUE(gnome.isUp()) << "dbus-daemon is missing";
        gnome.onClipboard(c.desktop);
        ASSERT_TRUE(gnome.startOurSide(true));
        Desktop desktop;
        pasteThrough(gnome, desktop);
        desktop.insert(QStringLiteral("到不了剪贴板的话。"));
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }, 15s));
        EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::blocked(c.reason));
        EXPECT_TRUE(gnome.keysSent().isEmpty()) << "keys went out without our text on the clipboard";
        EXPECT_EQ(desktop.fieldValue(), QStringLiteral("ab"));
        EXPECT_EQ(gnome.compositors->writes(), 0) << "our text went where no one reads it";
    }
}

// The user's clipboard is held by an application that writes some of its text and never
// ends the pipe: the keys go out while the portal's read still waits for it (it gives up at
// its read limit), the text lands, and the status says the user's clipboard was not
// restored, which it is not: the selection holds our text. Read at the paste, or ahead
// while the speech is transcribed.
TEST(PortalClipboardPaste, AClipboardOwnerThatNeverEndsItsPipeDoesNotHoldThePasteBack)
{
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "read ahead" : "read at the paste");
        PortalClipboardDesktop gnome;
        ASSERT_TRUE(gnome.isUp()) << "dbus-daemon is missing";
        ASSERT_TRUE(gnome.startOurSide(true));
        Desktop desktop;
        pasteThrough(gnome, desktop);
        FieldTakesPastes field(gnome, desktop);
        gnome.onClipboard([](FakeClipboardPortal& c) { c.setSilentType(QStringLiteral("text/plain;charset=utf-8")); });
        ASSERT_NO_FATAL_FAILURE(userCopies(gnome, usersCopy(1)));
        if (readAhead)
            desktop.inserter->prepareInsertion();

        const QString text = QStringLiteral("不等剪贴板的话。");
        desktop.insert(text);
        ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }, 15s));
        EXPECT_EQ(gnome.clipboard->silentReadersAtPastes(), QList<int> {1}) << "the keys waited for the owner's pipe";
        EXPECT_EQ(desktop.completions.last(),
            (TargetInsertionResult {TargetInsertionResult::Kind::confirmed, QStringLiteral("Editor"), InsertionReason::confirmedClipboardNotRestored}));
        EXPECT_EQ(desktop.fieldValue(), QStringLiteral("ab") + text);
        gnome.onClipboard([](FakeClipboardPortal& c) { c.readSelection(); });
        std::optional<PasteboardItem> now;
        ASSERT_TRUE(waitUntil([&] { return (now = gnome.clipboard->lastRead()).has_value(); }));
        EXPECT_EQ(now->data(QStringLiteral("text/plain;charset=utf-8")), text.toUtf8());
    }
}
