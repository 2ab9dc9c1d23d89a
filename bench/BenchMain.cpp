// Runs the registered benchmarks whose names contain the filter given (all of them without one)
// and prints their tables. Figures only: nothing here fails on time.
#include "bench/BenchRegistry.h"
#include "tests/support/TemporaryFolders.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vyrbench
{
// A function-local static, so the registrations that other benchmark sources make while their own
// statics are initialised find the vector already built, whatever order those sources are
// initialised in.
std::vector<Bench>& registry()
{
    static std::vector<Bench> benches;
    return benches;
}
} // namespace vyrbench

namespace
{
constexpr int kUsageError = 2;

// Sorts a copy (auto, not a reference) and leaves the registry in registration order. The sorted
// copy gives both the help list and the run order.
std::vector<vyrbench::Bench> benchesByName()
{
    auto benches = vyrbench::registry();
    std::sort (benches.begin(), benches.end(), [] (const auto& a, const auto& b) { return a.name < b.name; });
    return benches;
}

void printNames (std::FILE* stream, const std::vector<vyrbench::Bench>& benches)
{
    for (const auto& bench : benches)
        std::fprintf (stream, "  %s\n", bench.name.c_str());
}

void printHelp (const std::vector<vyrbench::Bench>& benches)
{
    std::printf ("usage: vyr_bench [filter]\n"
                 "Runs the benchmarks whose names contain the filter (all of them without one) and prints\n"
                 "their figures. The benchmarks:\n");
    printNames (stdout, benches);
    std::printf ("Environment variables:\n");
    for (const auto* setting : vyrbench::kSettings)
        std::printf ("  %-24s %s\n", setting->name, setting->meaning);
}

// An empty filter is contained in every name, so it selects all benchmarks.
bool matches (const vyrbench::Bench& bench, const std::string& filter)
{
    return bench.name.find (filter) != std::string::npos;
}

/** The filter of the command line; false, after saying why, when it is not one. */
bool readFilter (int argc, char** argv, const std::vector<vyrbench::Bench>& benches, std::string& filter)
{
    if (argc > 2)
    {
        std::fprintf (stderr, "vyr_bench: one filter at most (try vyr_bench --help)\n");
        return false;
    }
    // Help options never reach here: main answers "--help" and "-h" first, so any other argument
    // with a leading dash is refused.
    filter = argc > 1 ? argv[1] : "";
    if (!filter.empty() && filter[0] == '-')
    {
        std::fprintf (stderr, "vyr_bench: %s: unknown option (try vyr_bench --help)\n", filter.c_str());
        return false;
    }
    // A filter that selects nothing is a usage error that lists the names, rather than an empty
    // run.
    if (std::none_of (benches.begin(), benches.end(),
                      [&filter] (const auto& bench) { return matches (bench, filter); }))
    {
        std::fprintf (stderr, "vyr_bench: no benchmark's name contains \"%s\"; the benchmarks:\n", filter.c_str());
        printNames (stderr, benches);
        return false;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const auto benches = benchesByName();
    // Checked before readFilter, so help wins even when more arguments follow it.
    if (argc > 1 && (std::string (argv[1]) == "--help" || std::string (argv[1]) == "-h"))
    {
        printHelp (benches);
        return 0;
    }
    std::string filter;
    if (!readFilter (argc, argv, benches, filter))
        return kUsageError;

    // The processor installs presets under ~/.config: keep the benchmark away from the user's folder.
    const auto home = vyrtest::makeTemporaryFolder ("vyr-bench-home-");
    // When no folder came back, the benchmarks run with the home as it was.
    if (!home.empty())
        vyrtest::useAsHome (home);

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    for (const auto& bench : benches)
    {
        if (!matches (bench, filter))
            continue;
        std::printf ("== %s ==\n", bench.name.c_str());
        // Flushed so the heading is out before a run that may take long.
        std::fflush (stdout);
        bench.run();
        std::printf ("\n");
    }
    vyrtest::removeTree (home);
    return 0;
}
