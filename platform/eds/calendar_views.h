#pragma once
// The live side of the calendar module: a thread with its own context and loop that holds the
// process's source registry and one live view per calendar over the watched window, and calls
// the change handlers on every change.

#include <libedataserver/libedataserver.h>

#include <functional>

#include "platform/calendar_store.h"
#include "platform/eds/glib_plumbing.h"

namespace platform {

// Any thread: the process's registry, made on the views' thread; null when it cannot be
// reached within its bound.
Ref<ESourceRegistry> sharedRegistry();

// Any thread: `handler` is called on the views' thread at every change.
void addChangeHandler(std::function<void()> handler);
// Any thread: the views cover [from, to] (with a margin) from now on.
void watchCalendarWindow(Instant from, Instant to);
// Any thread: asks every calendar that can to refresh itself from its origin.
void refreshCalendars();

}  // namespace platform
