#pragma once

// A console reporter that also keeps each benchmark's time per iteration, so
// that a program can print how two benchmarks of the same run compare.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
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
