#pragma once
#include <cstdint>

// While the limiter site is rewritten its first byte is a breakpoint for a
// moment. A game thread that reaches it then is held in a vectored exception
// handler until the write is done, and resumes at the site's first byte, so it
// runs the whole new instruction. Every other exception passes through at once.

// Installs the handler for the site (at arming); false when the system refused.
bool InstallSiteHold(const volatile uint8_t* site);
bool SiteHoldInstalled();

// Around one rewrite of the site: a thread that meets the breakpoint in between
// waits for the end.
void BeginSiteWrite();
void EndSiteWrite();

// After the last write of the site: removes the handler, then waits, bounded,
// until no breakpoint is being handled in it (other exceptions leave after one
// compare, uncounted). Not at process exit: the handler list's lock may
// have gone down with a thread that the system ended.
void RemoveSiteHold();
