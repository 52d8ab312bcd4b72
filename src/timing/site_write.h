#pragma once
#include <cstddef>
#include <cstdint>

// Rewrites one instruction of the game that other threads may be running, the
// way kernels change live code: a breakpoint over the first byte, every
// processor made to serialise, the rest of the bytes, serialise, the new first
// byte, serialise. A thread that meets the breakpoint meanwhile is held by the
// site hold (site_hold.h) and resumes into the whole new instruction. Each step
// is a write that fails instead of faulting; a refused step is tried again for
// a while, then the write is given up to the hold, which finishes it.

enum class SiteWrite { NotProtected, NotVerified, Verified };

// Protection change, the write, instruction-cache flush, re-protection and
// read-back. NotProtected, with nothing written, when the page protection could
// not be changed, no site hold is installed or the hold could not be put first
// in the handler list. Writes run only under the controller's write section or
// in the shutdown, one at a time.
SiteWrite WriteSite(volatile uint8_t* site, const uint8_t* bytes, size_t size);

// Finishes a write that nobody writes any more (its thread was ended in the
// middle, or the page refused it): true when one was finished now.
bool FinishAbandonedSiteWrite();

// A writer ended in the middle of its write left the page writable: once that
// write stands, the protection the writer found is put back.
void PutBackAnEndedWritersProtection();

// Test seam: called after each step of a write (1: breakpoint in place, 2: the
// tail written, 3: the new first byte written), each time after serialising.
extern void (*gSiteWriteStep)(int step);
