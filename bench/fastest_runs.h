#pragma once
// For benchmarks that compare runs: five repetitions unless the command line says otherwise, and
// a reporter that keeps each run's fastest repetition (the others are slowed by whatever else the
// machine runs).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench_support {

class FastestRuns : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;  // by function name, adjusted real time per iteration
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                double t = r.GetAdjustedRealTime();
                auto [it, fresh] = ns.emplace(r.run_name.function_name, t);
                if (!fresh && t < it->second) it->second = t;
            }
    }
};

// benchmark::Initialize with --benchmark_repetitions=5 added when none is given.
inline void initialize_with_repetitions(int argc, char** argv) {
    static std::vector<char*> args;
    static char five[] = "--benchmark_repetitions=5";
    args.assign(argv, argv + argc);
    bool reps = false;
    for (auto* a : args) reps = reps || std::string(a).starts_with("--benchmark_repetitions");
    if (!reps) args.push_back(five);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
}

}  // namespace bench_support
