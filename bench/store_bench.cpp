// store_save and store_load of a large workspace (50 collections of 200
// requests) against sealing and opening the same bytes alone: the ratio is the
// cost of the codec and the file on top of AES-GCM. Needs the keyring of a
// D-Bus session (./dev bench provides one).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.hpp"
#include "store/workspace_file.hpp"
#include "core/at_rest.hpp"
#include "platform/crypto.hpp"

using namespace qm_vaviz;

namespace {

StoreDoc large_workspace() {
  StoreDoc doc;
  for (int c = 0; c < 50; ++c) {
    Collection collection;
    collection.id = "collection-" + std::to_string(c);
    collection.name = "Collection " + std::to_string(c);
    collection.extra["docs"] = "# Notes for collection " + std::to_string(c);
    for (int r = 0; r < 200; ++r) {
      SavedRequest request;
      request.id = collection.id + "-request-" + std::to_string(r);
      request.name = "Request " + std::to_string(r);
      request.method = r % 3 == 0 ? "POST" : "GET";
      request.url = "https://api.example.com/v1/items/" + std::to_string(r) + "?expand=owner";
      request.headers = {{"Accept", "application/json"}, {"X-Trace", std::to_string(r)}};
      request.body = R"({"name":"item","tags":["a","b"],"count":)" + std::to_string(r) + "}";
      request.extra["test_script"] = "pv.test('ok', () => pv.expect(pv.response.code).to.equal(200));";
      collection.requests.push_back(std::move(request));
    }
    doc.collections.push_back(std::move(collection));
  }
  return doc;
}

}  // namespace

int main() {
  const std::string home = (std::filesystem::temp_directory_path() / "qm-vaviz-bench").string();
  std::filesystem::remove_all(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  const StoreDoc doc = large_workspace();
  const std::string text = codec::write(doc);
  std::printf("workspace: %zu bytes of JSON\n", text.size());

  auto key = store::store_key();
  if (!key) {
    std::fprintf(stderr, "bench needs the secret store: %s\n", key.error().display().c_str());
    return 1;
  }
  const int rounds = 10;
  const double seal = bench::seconds_per_run(rounds, [&] { (void)store::encrypt_with(key.value(), text); });
  const std::string sealed = store::encrypt_with(key.value(), text).value();
  const double open = bench::seconds_per_run(rounds, [&] { (void)store::decrypt_with(key.value(), sealed); });
  const double write = bench::seconds_per_run(rounds, [&] { (void)codec::write(doc); });
  const double read = bench::seconds_per_run(rounds, [&] { (void)codec::read_text<StoreDoc>(text); });
  const double save = bench::seconds_per_run(rounds, [&] {
    if (!workspace_file::save(doc)) std::abort();
  });
  const double load = bench::seconds_per_run(rounds, [&] {
    if (!workspace_file::load()) std::abort();
  });

  std::printf("baseline: seal %.3f ms, open %.3f ms\n", seal * 1e3, open * 1e3);
  bench::report("codec write alone (vs seal)", write, seal);
  bench::report("store_save: write, key, seal, file (vs seal)", save, seal);
  bench::report("codec read alone (vs open)", read, open);
  bench::report("store_load: file, key, open, read (vs open)", load, open);
  std::filesystem::remove_all(home);
  return 0;
}
