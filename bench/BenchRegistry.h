#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vyrbench
{
struct Bench
{
    std::string name;
    std::function<void()> run;
};

/** How the slow blocks of a run compare with its median block. */
struct BlockSpread
{
    double medianSeconds;
    double worstOverMedian;
    double p99OverMedian;
};

/** Summarises the per-block times of one run (the vector is sorted in place). */
inline BlockSpread summariseBlocks (std::vector<double>& blockSeconds)
{
    if (blockSeconds.empty())
        return { 0.0, 0.0, 0.0 };
    std::sort (blockSeconds.begin(), blockSeconds.end());
    const double median = std::max (blockSeconds[blockSeconds.size() / 2], 1e-12);
    const double p99 = blockSeconds[blockSeconds.size() * 99 / 100];
    return { median, blockSeconds.back() / median, p99 / median };
}

/** Every benchmark source registers its runs here; the bench program runs them in name order. */
std::vector<Bench>& registry();

struct Registration
{
    Registration (std::string name, std::function<void()> run)
    {
        registry().push_back ({ std::move (name), std::move (run) });
    }
};
} // namespace vyrbench

#define VYR_BENCH_CONCAT2(a, b) a##b
#define VYR_BENCH_CONCAT(a, b) VYR_BENCH_CONCAT2 (a, b)
/** Registers a function `void()` as a benchmark named `name`. */
#define VYR_REGISTER_BENCH(name, function)                                                                             \
    static const vyrbench::Registration VYR_BENCH_CONCAT (vyrBenchRegistration, __LINE__)                              \
    {                                                                                                                  \
        name, function                                                                                                 \
    }
