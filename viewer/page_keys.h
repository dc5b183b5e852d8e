#pragma once
// The short keys of the page's data, one table for the writer (viewer/poll_collector.cpp) and
// the page's script (viewer/page.js), which reads them by these letters. The polls make up
// most of a long recording's page, so their keys are one letter each. The keys marked
// "carried" are written only on a poll where their value changed, and the script carries the
// last one forward; the others tell of the poll itself.

namespace voxtrail::viewer::keys {

// ---- One poll, an entry of "polls".
inline constexpr char at[] = "at";        // its time stamp, milliseconds since 1970; always there
inline constexpr char events[] = "e";     // the event lines written in it, when any
inline constexpr char notes[] = "n";      // the debug notes written in it, when any
inline constexpr char discovery[] = "d";  // on a discovery poll: its position in "discoveries"
inline constexpr char speaking[] = "s";   // who speaks after it, or null; always there
inline constexpr char open[] = "o";       // 1 when a call is open, else left out
inline constexpr char hidden[] = "h";     // 1 when the call's tab is hidden, else left out
inline constexpr char warming[] = "w";    // the samples still to warm up, when any
inline constexpr char doubts[] = "q";     // the doubtful discoveries in a row, when any
inline constexpr char unsampled[] = "x";  // 1 when its sample did nothing, the tab being hidden
inline constexpr char tracked[] = "t";    // carried: the followed tiles, [name, [element numbers]] each
inline constexpr char names[] = "m";      // carried: the participants' names the detector reports
inline constexpr char yours[] = "y";      // carried: the element numbers of the user's own tile
inline constexpr char call[] = "c";       // carried: the call, {"code", "app"}, or null
inline constexpr char micUsers[] = "u";   // carried: the applications using a microphone, or null
inline constexpr char marking[] = "k";    // carried: the speaker marker's state, its keys below
// Each followed tile, always there: [the position of its signature in "signatures" (-1 for
// none), its change flags as "0" and "1" oldest first, 1 when the sample read it else 0].
inline constexpr char tiles[] = "g";

// ---- The speaker marker's state, the value of `marking`.
inline constexpr char holders[] = "h";    // [class, its last holder ("": the user), moved] each
inline constexpr char confirmed[] = "c";  // the class names seen on a tile while it spoke
inline constexpr char marker[] = "m";     // the class taken as the marker, or null

// ---- A tile's signature as shown, an entry of "signatures" (JSON text): the start of it when
// nothing changed since the poll before, else the stretch that differs with some text around.
inline constexpr char start[] = "s";      // unchanged: the signature's start
inline constexpr char first[] = "first";  // unchanged: true when there was none before
inline constexpr char head[] = "h";       // changed: what comes before the stretch
inline constexpr char was[] = "was";      // changed: the stretch in the poll before
inline constexpr char now[] = "now";      // changed: the stretch in this poll
inline constexpr char tail[] = "t";       // changed: what comes after the stretch

}  // namespace voxtrail::viewer::keys
