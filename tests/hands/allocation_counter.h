#pragma once
#include <cstdint>

// The program's operator new and delete are replaced so that tests and
// benchmarks can count allocations and make a chosen one fail with
// std::bad_alloc. Counts cover every thread of the program.

// operator new calls so far, failed ones included.
int64_t AllocationCalls();

// Blocks handed out by operator new and not yet deleted.
int64_t LiveAllocations();

// The n-th operator new call from now (1 = the next one) throws std::bad_alloc,
// once; 0 disarms.
void FailAllocationNumber(int64_t n);
