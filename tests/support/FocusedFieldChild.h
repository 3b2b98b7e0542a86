#pragma once

#include <QByteArray>

// The program `orvane_focused_field_child` (path in ORVANE_FOCUSED_FIELD_CHILD where a test
// uses it): a window with one focused line edit, for the accessibility and paste tests.
//   --text <text>        the field's text, caret at the end ("hello" by default)
//   --password           a password field
//   --select <s>,<n>     selects n UTF-16 units of the text from s
//   --clipboard          owns a clipboard of text, a PNG image and a custom type
//   --html-clipboard     owns a clipboard of text, HTML and the custom type
//   --large-item <bytes> owns a clipboard of "text/plain" and one large item of
//                        `largeItemBytes(bytes)` as "application/x-orvane-large"
//   --presses            prints "press" for each press of the pointer in its window
//   --terminal <class>   a terminal stand-in: the window's WM_CLASS class is <class>,
//                        Ctrl+Shift+V pastes the clipboard and Ctrl+V types a literal "^V"
//   --report-edits       prints "edited <steady clock in µs> <text>" at each change of the
//                        field's text (the clock all processes of the machine share)
//   --stall-accessibility <ms>  a busy application: now and then (a random 0.2 to 2 s after
//                        the last time) an accessibility request is answered only after <ms>
//                        (the whole program waits, as a busy one does); prints "stalled"
//   --lifetime <s>       ends after <s> seconds instead of two minutes
//   --late-paste <ms>    a busy field: takes the paste key that much later, reading the
//                        clipboard only then
//   --list-types-at-paste  at each paste key, before the field pastes, prints "paste types
//                        <the types `wl-paste --list-types` lists, comma-separated>"
// Half a second after starting it prints "ready <1 once the field has the focus and any
// clipboard asked for is owned, else 0> <the PNG in base64>". A line "own" on its standard
// input takes the clipboard again and prints "owned"; a line "text <text>" sets the field
// and prints "text set"; a line "copy <text>" takes the clipboard with that text only and
// prints "copied"; a line "move <x> <y>" moves the window there and prints "moved"; a line
// "where" prints "at <x> <y> <w> <h>", the field's frame on the screen; a line
// "focus other" focuses a second line edit ("Other") and prints "focused other"; a line
// "report" prints "field <its text>". Each Return the field gets prints "return", each
// Escape "escape". It ends after two minutes (or its --lifetime) at the latest.
namespace FocusedFieldChild {

inline constexpr char largeItemType[] = "application/x-orvane-large";
// The custom type of the small clipboards and its bytes, and the HTML of --html-clipboard.
inline constexpr char privateType[] = "application/x-orvane-test";
inline QByteArray privateItem()
{
    return QByteArray("custom\0bytes", 12);
}
inline constexpr char htmlItem[] = "<p>earlier <b>bold</b></p>";

// Bytes that no run of repeats hides: a shifted or dropped chunk shows.
inline QByteArray largeItemBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (qsizetype at = 0; at < size; ++at) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[at] = char(state >> 24);
    }
    return bytes;
}

} // namespace FocusedFieldChild
