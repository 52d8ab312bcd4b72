#pragma once
#include <cstdio>

// Besides its own lines, every benchmark prints each headline figure once in a
// machine-readable line that scripts/bench gathers into one table:
//   ROW <tab> name <tab> figure <tab> unit <tab> reference name <tab> reference <tab> ratio
// The reference is measured in the same run and in the same unit; the ratio is
// figure / reference ("-" when the reference is not positive). Names hold no tab.
inline void PrintBenchRow(const char* name, double figure, const char* unit,
                          const char* referenceName, double reference) {
    if (reference > 0) {
        std::printf("ROW\t%s\t%.6g\t%s\t%s\t%.6g\t%.3f\n", name, figure, unit, referenceName,
                    reference, figure / reference);
    } else {
        std::printf("ROW\t%s\t%.6g\t%s\t%s\t%.6g\t-\n", name, figure, unit, referenceName,
                    reference);
    }
    std::fflush(stdout);
}
