#pragma once
// How the host stops a long-running program (voxtrail's live loop, kavri-calendar's watch): it
// closes the program's standard input.

namespace shared {

// Starts the thread that reads standard input and ends the process with status 0, at once
// and without exit handlers, when the input ends or cannot be read.
void exitWhenStdinCloses();

}  // namespace shared
