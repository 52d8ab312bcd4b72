/*
 * Hands out draw numbers through a compare-exchange loop that stops counting at 13.
 */
#include "render/draw_counter.h"

volatile LONG gDrawCounter = 0;

LONG NextDrawNumber() {
    LONG seen = gDrawCounter;
    while (seen <= kLoggedDraws) {
        LONG before = InterlockedCompareExchange(&gDrawCounter, seen + 1, seen);
        if (before == seen) {
            return seen + 1;
        }
        // Another thread counted first: retry from its value.
        seen = before;
    }
    return seen;
}
