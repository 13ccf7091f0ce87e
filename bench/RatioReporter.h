#pragma once

// A console reporter that also keeps each benchmark's best time per
// iteration over its repetitions, so that a program can print how two
// benchmarks of the same run compare (best against best: the machine's noise
// only ever adds time).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                const auto [entry, added] =
                    times_.emplace(run.run_name.function_name + "/" + run.run_name.args,
                                   run.GetAdjustedRealTime());
                if (!added) {
                    entry->second = std::min(entry->second, run.GetAdjustedRealTime());
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "ratio LABEL: time(numerator)/time(denominator)" when both ran.
    void printRatio(const std::string& label, const std::string& numerator,
                    const std::string& denominator, const char* note) const {
        const auto top = times_.find(numerator);
        const auto bottom = times_.find(denominator);
        if (top != times_.end() && bottom != times_.end() && bottom->second > 0) {
            std::printf("ratio %s: %.2f %s\n", label.c_str(), top->second / bottom->second, note);
        }
    }

private:
    std::map<std::string, double> times_;
};
