#pragma once
#include <cstdint>

// Every operator new and every C allocation of the program's own code, from any thread.
int64_t HeapAllocations();
