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

/** An environment variable that narrows or extends a run, and what it does: `vyr_bench --help`
    lists them, and the benchmarks read them by these names. */
struct Setting
{
    const char* name;
    const char* meaning;
};
inline constexpr Setting kRowsSetting{ "VYR_BENCH_ROWS",
                                       "processor: only the rows whose configuration contains this text" };
inline constexpr Setting kSecondsSetting{ "VYR_BENCH_SECONDS", "processor: seconds of audio per row (default 60)" };
inline constexpr Setting kBlockSetting{ "VYR_BENCH_BLOCK", "processor: only this block size (64 or 512)" };
inline constexpr Setting kInstructionsSetting{
    "VYR_BENCH_INSTRUCTIONS", "processor and forms: when set, also count instructions per stereo frame (needs valgrind)"
};
inline constexpr const Setting* kSettings[] = { &kRowsSetting, &kSecondsSetting, &kBlockSetting,
                                                &kInstructionsSetting };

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
