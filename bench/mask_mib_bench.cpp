// The mask's cost per MiB of body beside a plain copy of the same MiB, measured
// in the same run with Google Benchmark and printed as ratios: a JSON body
// with one borrowed value echoed in it a few times (spelled as Go's JSON and
// percent-encoded), one dense with escapes ('%', '\', '&' at every few bytes,
// each a place a spelling could begin), each whole (the answer's body, a new
// buffer written) and in a stream's pieces of 16 KiB.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "platform/masking.hpp"

using namespace qm_vaviz;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
const std::string kValue = "wJalrXUtnFEMI/K7MDENG+bPxRfiCY9f2d41c7e0";

std::string body_of(const std::vector<std::string>& words, std::size_t echoes) {
  std::mt19937 random(1);
  std::string out;
  out.reserve(kMiB + 256);
  std::size_t next = kMiB / (echoes + 1);
  while (out.size() < kMiB) {
    out += words[random() % words.size()];
    if (echoes > 0 && out.size() > next) {
      out += out.size() % 2 == 0 ? kValue : "wJalrXUtnFEMI%2FK7MDENG%2BbPxRfiCY9f2d41c7e0";
      next += kMiB / (echoes + 1);
    }
  }
  return out;
}

const std::string& json_body() {
  static const std::string body = body_of({"\"id\":", "\"name\":\"", "item", "value", "\",", "1234", "{", "}", "[", "],",
                                           " ", "\n", "tokens", "Bearer", "wJ", "ab", "k7"},
                                          4);
  return body;
}

const std::string& escaped_body() {
  static const std::string body =
      body_of({"\\n", "\\u00e9", "&amp;", "&#39;", "%20", "%2F", "text", " ", "wJal", "\\\"", "<p>"}, 4);
  return body;
}

const masking::Mask& mask() {
  static const masking::Mask m = [] {
    masking::Mask out;
    out.add(kValue);
    out.add_basic("u", kValue);
    return out;
  }();
  return m;
}

void copy_of(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    std::string copy = body;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void masked(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    std::string copy = body;
    benchmark::DoNotOptimize(mask().hide(copy));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void streamed(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    std::size_t sent = 0;
    while (sent < body.size()) {
      const masking::Mask::Shown part = mask().settle(std::string_view(body).substr(sent), 16384, true);
      benchmark::DoNotOptimize(part.text.data());
      sent += part.used;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

BENCHMARK_CAPTURE(copy_of, json, json_body());
BENCHMARK_CAPTURE(masked, json, json_body());
BENCHMARK_CAPTURE(streamed, json, json_body());
BENCHMARK_CAPTURE(copy_of, escaped, escaped_body());
BENCHMARK_CAPTURE(masked, escaped, escaped_body());
BENCHMARK_CAPTURE(streamed, escaped, escaped_body());

// The console's report, keeping each benchmark's time per iteration for the ratios.
class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double of(const std::string& name) const {
    const auto at = times_.find(name);
    return at == times_.end() ? 0 : at->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratios report;
  benchmark::RunSpecifiedBenchmarks(&report);
  const auto ratio = [&](const char* what, const char* name, const char* baseline) {
    const double base = report.of(baseline);
    std::printf("%-48s x%.2f of a plain copy of the same MiB\n", what, base > 0 ? report.of(name) / base : 0.0);
  };
  ratio("mask of a JSON MiB (value echoed 4 times)", "masked/json", "copy_of/json");
  ratio("mask of a JSON MiB in 16 KiB stream pieces", "streamed/json", "copy_of/json");
  ratio("mask of a MiB dense with escapes", "masked/escaped", "copy_of/escaped");
  ratio("mask of a MiB dense with escapes, streamed", "streamed/escaped", "copy_of/escaped");
  benchmark::Shutdown();
  return 0;
}
