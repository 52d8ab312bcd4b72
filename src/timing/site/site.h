#pragma once
#include <cstddef>
#include <cstdint>

// Rewrites the game's limiter site, one instruction that other threads may be
// running, the way kernels change live code: 0xCC over the first byte, every
// processor made to serialise, the other bytes, serialise, the new first byte,
// serialise. A game thread that meets the 0xCC meanwhile is held by a small
// stub outside the module (it outlives every unload) and resumes into the
// whole new instruction. The protocol between the writer, held threads and
// whoever takes an ended writer's write over is the table in site_record.h.

// At arming: makes the stub (or finds the one an earlier load of the library
// made, only when it is plainly that) and points it at the site. False, and no
// write is ever made, when the system refused or what was found is not ours.
bool ArmSiteHold(const volatile uint8_t* site);
bool SiteHoldArmed();

enum class SiteWrite { NotProtected, NotVerified, Verified };

// One rewrite, between the protection change and the one back, then read back.
// It settles first (SettleSite). NotProtected, with nothing written and the
// protection as it was, when the hold is not armed, the page's protection could
// not be changed, the hold could not be put first in the handler list, or
// another write is still owned by a live thread. Writes run one at a time: under
// the controller's write section, or in the shutdown.
SiteWrite WriteSite(volatile uint8_t* site, const uint8_t* bytes, size_t size);

// Ends what an ended writer left: finishes its write (waiting a moment for a
// held thread that is finishing it), and once it stands puts back the page
// protection that writer found. Returns how many writes a thread other than
// their writer finished since the process started (the site's bytes then tell
// what stands). Call it one at a time, as WriteSite.
uint32_t SettleSite();

// The thread of a write ended in the middle of it (a watchdog ended a tick):
// it will never give its controller flags back.
bool SiteWriterEnded();

// After the unload's last write: settles, then lets go of the stub, which
// stays registered and harmless. Until the next ArmSiteHold no write is made.
void ReleaseSiteHold();

// At process exit no thread but this one runs and the handler list's lock may
// have gone down with a thread the system ended: from then on a write neither
// touches the list nor waits.
void EnterSiteProcessExit();

// Test seam: called after each step of a write (0: begun, before the 0xCC;
// 1: the 0xCC in place; 2: the tail written; 3: the new first byte written).
extern void (*gSiteWriteStep)(int step);
