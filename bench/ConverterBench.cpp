// HTML-to-ENML conversion against the floor no converter on libxml2 can beat:
// a bare HTML SAX parse of the same bytes with empty callbacks, in the same
// run. Prints the time ratio, and the peak memory of converting 50 MB.
#include "ENHTMLtoENMLConverter.h"
#include "RatioReporter.h"

#include "BareParse.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A realistic newsletter body repeated to the wanted size.
std::string document(std::size_t size) {
    static std::map<std::size_t, std::string> cache;
    auto& html = cache[size];
    if (!html.empty()) {
        return html;
    }
    std::ifstream in(QUILLBOX_BENCH_SAMPLE, std::ios::binary);
    std::ostringstream sample;
    sample << in.rdbuf();
    const std::string text = sample.str();
    const auto bodyStart = text.find("<body");
    const auto bodyEnd = text.rfind("</body>");
    const std::string body =
        text.substr(text.find('>', bodyStart) + 1, bodyEnd - text.find('>', bodyStart) - 1);
    html = text.substr(0, text.find('>', bodyStart) + 1);
    while (html.size() < size) {
        html += body;
    }
    html += "</body></html>";
    return html;
}

void bareParse(const std::string& html) {
    barehtml::parse(html);
}

void BareLibxml2Parse(benchmark::State& state) {
    const std::string html = document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        bareParse(html);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void Conversion(benchmark::State& state) {
    const std::string html = document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto enml = ENHTMLtoENMLConverter::create()->enmlFromHTMLContent(html);
        benchmark::DoNotOptimize(enml);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

constexpr std::int64_t kSize = 4 << 20;
BENCHMARK(BareLibxml2Parse)->Arg(kSize)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(Conversion)->Arg(kSize)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Peak resident memory of one 50 MB conversion, measured in a child process so
// the benchmarks' own buffers do not count.
void reportPeakMemory() {
    std::fflush(stdout); // the child must not repeat what is still buffered
    const pid_t child = fork();
    if (child == 0) {
        const std::string html = document(50u << 20);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const std::string enml = ENHTMLtoENMLConverter::create()->enmlFromHTMLContent(html);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        std::printf("50 MB input: output %.1f MB, peak RSS %.1f MB (%.1f MB before converting)\n",
                    enml.size() / 1048576.0, after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv) {
    // The repetitions of the two take turns in a random order, so that a busy
    // spell of the machine falls on both alike instead of on one of them.
    std::vector<char*> args(argv, argv + argc);
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleaved);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string size = std::to_string(kSize);
    reporter.printRatio("conversion/bare parse time", "Conversion/" + size,
                        "BareLibxml2Parse/" + size, "(goal: at most 1.40)");
    reportPeakMemory();
    benchmark::Shutdown();
    return 0;
}
