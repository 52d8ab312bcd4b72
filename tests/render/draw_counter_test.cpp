/*
 * Checks NextDrawNumber against the global gDrawCounter, called in sequence, from its largest
 * value and from four threads at once. Each test sets the counter first, because its value
 * outlives a test.
 */
#include "render/draw_counter.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

// The draw counter numbers the first twelve draws and then stands still, so it
// never wraps round into the logged numbers however long the game runs.

namespace {

TEST(DrawCounter, NumbersTheFirstTwelveDrawsThenStaysPastThem) {
    gDrawCounter = 0;
    for (LONG n = 1; n <= 12; ++n) {
        EXPECT_EQ(NextDrawNumber(), n);
    }
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(NextDrawNumber(), 13);
    }
    EXPECT_EQ(gDrawCounter, 13);
}

TEST(DrawCounter, AtItsLargestValueDoesNotWrap) {
    gDrawCounter = LONG_MAX;
    EXPECT_GT(NextDrawNumber(), kLoggedDraws);
    EXPECT_EQ(gDrawCounter, LONG_MAX);
}

TEST(DrawCounter, HandsOutEachLoggedNumberOnceAcrossThreads) {
    gDrawCounter = 0;
    // Indexed by draw number: slot 0 stays at zero, and the last slot gathers every call past the
    // logged ones.
    std::vector<int> seen(kLoggedDraws + 2, 0);
    std::vector<std::vector<LONG>> taken(4);
    std::vector<std::thread> threads;
    // Each thread fills a vector of its own, so only the counter is contended.
    for (auto& mine : taken) {
        threads.emplace_back([&mine] {
            for (int i = 0; i < 500; ++i) {
                mine.push_back(NextDrawNumber());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& mine : taken) {
        for (LONG n : mine) {
            ASSERT_GE(n, 1);
            ASSERT_LE(n, kLoggedDraws + 1);
            ++seen[n];
        }
    }
    for (LONG n = 1; n <= kLoggedDraws; ++n) {
        EXPECT_EQ(seen[n], 1) << n;
    }
    // With 12 logged draws, the other 1988 of the 2000 calls got 13.
    EXPECT_EQ(seen[kLoggedDraws + 1], 4 * 500 - kLoggedDraws);
}

} // namespace
