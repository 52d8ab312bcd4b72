#pragma once

// True when the address lies in this module's own image (the library, which
// unloads), false elsewhere or when it cannot be told.
bool InThisModule(const void* address);
