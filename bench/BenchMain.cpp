// Runs every registered benchmark and prints its table. Figures only: nothing here fails on time.
#include "bench/BenchRegistry.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

namespace vyrbench
{
std::vector<Bench>& registry()
{
    static std::vector<Bench> benches;
    return benches;
}
} // namespace vyrbench

int main (int argc, char** argv)
{
    // The processor installs presets under ~/.config: keep the benchmark away from the user's folder.
    std::string home = "/tmp/vyr-bench-home-XXXXXX";
    if (mkdtemp (home.data()) != nullptr)
        setenv ("HOME", home.c_str(), 1);

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    auto benches = vyrbench::registry();
    std::sort (benches.begin(), benches.end(), [] (const auto& a, const auto& b) { return a.name < b.name; });
    const std::string filter = argc > 1 ? argv[1] : "";
    for (const auto& bench : benches)
    {
        if (!filter.empty() && bench.name.find (filter) == std::string::npos)
            continue;
        std::cout << "== " << bench.name << " ==\n";
        bench.run();
        std::cout << "\n";
    }
    juce::File (home).deleteRecursively();
    return 0;
}
