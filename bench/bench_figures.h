#pragma once
#include <algorithm>
#include <chrono>

// The median and the best of a set of samples, in the samples' own unit.
struct Figures {
    double median;
    double best;
};

template <typename Samples> Figures Summarise(Samples samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.front()};
}

template <typename Samples> double Median(Samples samples) {
    return Summarise(std::move(samples)).median;
}

// Seconds on the steady clock, for differences only.
inline double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
