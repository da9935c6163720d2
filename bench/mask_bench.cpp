// The mask of released values over a 100 MB body, against writing the answer
// that carries that body (what every send does anyway), in the same run: a
// JSON-like text with one borrowed value released (its nine forms) and with
// twelve (past what the sixteen-byte scan compares), the value found a few
// times; one that is not in it (the scan alone); then nothing released, which
// is no scan at all. Each figure includes the benchmark's own copy of the body.

#include <cstdio>
#include <random>
#include <string>

#include "bench_util.hpp"
#include "http/request_types.hpp"
#include "platform/json_codec.hpp"
#include "platform/masking.hpp"

using namespace qm_vaviz;

namespace {

std::string json_like_body(std::size_t size, const std::string& value) {
  std::mt19937 random(1);
  const std::string words[] = {"\"id\":", "\"name\":\"", "item", "value", "\",", "1234", "{", "}", "[", "],", " ", "\n",
                               "tokens", "Bearer", "key-", "ab", "k7"};
  std::string out;
  out.reserve(size + 64);
  std::size_t next_value = size / 4;
  while (out.size() < size) {
    out += words[random() % std::size(words)];
    if (out.size() > next_value) {
      out += value;
      next_value += size / 4;
    }
  }
  return out;
}

}  // namespace

int main() {
  constexpr std::size_t kSize = std::size_t{100} << 20;
  const std::string value = "k7Qm2vX9pL4sR8tW1";
  const std::string body = json_like_body(kSize, value);

  HttpResponse answer;
  answer.status = 200;
  answer.body = body;
  const double write = bench::median_seconds(5, [&] { (void)codec::write(answer).size(); });
  bench::report("100 MB answer written (baseline)", write, write);

  masking::Mask one;
  one.add(value);
  masking::Mask twelve;
  for (char c = 'A'; c <= 'K'; ++c) twelve.add(std::string(1, c) + "-borrowed-" + value);
  twelve.add(value);
  std::size_t hidden = 0;
  const double masked_one = bench::median_seconds(5, [&] {
    std::string copy = body;
    hidden = one.hide(copy);
  });
  std::printf("  (%zu hidden)\n", hidden);
  bench::report("100 MB masked, one value released", masked_one, write);
  const double masked_twelve = bench::median_seconds(5, [&] {
    std::string copy = body;
    hidden = twelve.hide(copy);
  });
  bench::report("100 MB masked, twelve values released", masked_twelve, write);
  const double copied = bench::median_seconds(5, [&] { std::string copy = body; });
  bench::report("100 MB copied (the benchmark's own copy)", copied, write);
  masking::Mask absent;
  absent.add("Qz-absent-Wx-0000");
  const double scanned = bench::median_seconds(5, [&] {
    std::string copy = body;
    hidden = absent.hide(copy);
  });
  bench::report("100 MB scanned, a released value not in it", scanned, write);
  const masking::Mask none;
  const double nothing = bench::median_seconds(5, [&] {
    std::string copy = body;
    hidden = none.hide(copy);
  });
  bench::report("100 MB, nothing released", nothing, write);
  return 0;
}
