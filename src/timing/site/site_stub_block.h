#pragma once
#include "timing/site/site_record.h"

// The stub's block of three pages (private to the site's folder).

// The block an earlier load of the library in this process made, found only
// when it is plainly that: private memory of this process of the expected size
// and protections, the stub's code byte for byte, the layout and kernel32
// pointers this load would write. Else a new one; null when none can be had
// (then nothing is ever called or written).
SiteRecord* FindOrMakeStubBlock();

// Puts the stub first in the handler list again: a new head entry, then the
// old one out. The stub's tail entry stays, so a walker that was in a handler
// ahead of the old entry when it went still meets the stub.
bool PutStubFirst(SiteRecord* record);

int StubStoreByte(SiteRecord* record, volatile uint8_t* at, uint8_t value);
int StubFinish(SiteRecord* record);
