// Base64 and MD5 throughput on 1 MiB and 64 MiB buffers, with GLib's base64
// as the peer measured in the same run. Prints ours/GLib time ratios at the end.
#include "NSData+HVAdditions.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <map>
#include <random>

namespace {

// Bytes are made once per size, outside any timed loop, from a fixed seed, so every run and every
// benchmark of a size sees the same data.
const objc::Data& randomBytes(std::size_t size) {
    static std::map<std::size_t, objc::Data> cache;
    // References into a std::map stay valid while later sizes are added, so callers may hold the
    // returned reference.
    auto& data = cache[size];
    // An empty entry means not yet filled.
    if (data.empty()) {
        std::mt19937_64 random(42);
        data.resize(size);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(random());
        }
    }
    return data;
}

// Base64 with CR LF line breaks, as e-mails carry it; both decoders get it.
const std::string& lineBrokenBase64(std::size_t size) {
    static std::map<std::size_t, std::string> cache;
    auto& text = cache[size];
    if (text.empty()) {
        text = *HVAdditions::base64EncodedString(randomBytes(size));
    }
    return text;
}

void setBytes(benchmark::State& state, std::size_t size) {
    // Throughput is iterations times the given size. The decode benchmarks pass the encoded text's
    // length, so their rate counts base64 characters, line breaks included.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void OursEncode(benchmark::State& state) {
    const auto& data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto text = NewBase64Encode(data.data(), data.size(), true);
        benchmark::DoNotOptimize(text);
    }
    setBytes(state, data.size());
}

void GLibEncode(benchmark::State& state) {
    const auto& data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        gchar* text = g_base64_encode(data.data(), data.size());
        benchmark::DoNotOptimize(text);
        // The free sits inside the loop, so GLib's timing includes releasing its buffer on each
        // iteration.
        g_free(text);
    }
    setBytes(state, data.size());
}

void OursDecode(benchmark::State& state) {
    const auto& text = lineBrokenBase64(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto bytes = NewBase64Decode(text.data(), static_cast<std::ptrdiff_t>(text.size()));
        benchmark::DoNotOptimize(bytes);
    }
    setBytes(state, text.size());
}

void GLibDecode(benchmark::State& state) {
    const auto& text = lineBrokenBase64(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        gsize length = 0;
        // GLib reads a NUL-terminated string, hence c_str; the decoded length comes back through
        // the out parameter.
        guchar* bytes = g_base64_decode(text.c_str(), &length);
        benchmark::DoNotOptimize(bytes);
        g_free(bytes);
    }
    setBytes(state, text.size());
}

void OursMD5(benchmark::State& state) {
    const auto& data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto hex = HVAdditions::MD5HexDigest(data);
        benchmark::DoNotOptimize(hex);
    }
    setBytes(state, data.size());
}

// 1 MiB is 1048576 bytes and 64 MiB is 67108864, the argument strings main looks up below.
constexpr std::int64_t kMiB = 1 << 20;

BENCHMARK(OursEncode)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(GLibEncode)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(OursDecode)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(GLibDecode)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);
// MD5 has no GLib peer, so it is reported but gets no ratio.
BENCHMARK(OursMD5)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Keys such as "OursEncode/1048576" match the function name plus "/" plus args that
    // RatioReporter stores; a missing key prints nothing.
    for (const char* op : {"Encode", "Decode"}) {
        for (const char* size : {"1048576", "67108864"}) {
            reporter.printRatio(std::string(op) + "/" + size + " ours/GLib time",
                                std::string("Ours") + op + "/" + size,
                                std::string("GLib") + op + "/" + size, "(below 1 is faster)");
        }
    }
    benchmark::Shutdown();
    return 0;
}
