#pragma once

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

/** Every benchmark source registers its runs here; the bench program runs them in name order. */
std::vector<Bench>& registry();

struct Registration
{
    Registration (std::string name, std::function<void()> run) { registry().push_back ({ std::move (name), std::move (run) }); }
};
} // namespace vyrbench

#define VYR_BENCH_CONCAT2(a, b) a##b
#define VYR_BENCH_CONCAT(a, b) VYR_BENCH_CONCAT2 (a, b)
/** Registers a function `void()` as a benchmark named `name`. */
#define VYR_REGISTER_BENCH(name, function) \
    static const vyrbench::Registration VYR_BENCH_CONCAT (vyrBenchRegistration, __LINE__) { name, function }
