// store_save and store_load of a large workspace (50 collections of 200
// requests) against their peers in the same run: sealing the same bytes with
// AES-256-GCM plus writing them with one fsync of the file and one of its
// folder, and nlohmann-json parsing the same text. The codec alone and the
// sealing alone are shown beside them. Needs the keyring of a D-Bus session
// (./dev bench provides one).
//
// Beside them, the save of a 5,000-request document (200 folders of 25) as the
// page makes it: the command's line read into the codec's nodes (as the
// bridge and the driver read it), its argument read into the document and the
// document saved, against the save of the same document already decoded; and
// the same save with the line parsed as a value first and turned into nodes
// after, which builds the document's tree twice.
//
// Every round runs each phase once, in an order rotated by the round, so no
// phase always follows the one whose freed buffers it would reuse; each
// phase's time is the median of its rounds.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "commands/command_table.hpp"
#include "core/config.hpp"
#include "platform/json.hpp"
#include "core/at_rest.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "store/workspace_file.hpp"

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

// One collection of 200 folders of 25 requests, as an import of a large API description leaves it.
StoreDoc five_thousand_requests() {
  Collection collection;
  collection.id = "big-api";
  collection.name = "Big API";
  for (int f = 0; f < 200; ++f) {
    Folder folder;
    folder.id = "folder-" + std::to_string(f);
    folder.name = "resource " + std::to_string(f);
    for (int r = 0; r < 25; ++r) {
      const int n = f * 25 + r;
      SavedRequest request;
      request.id = "0f8fad5b-d9cb-469f-a165-" + std::to_string(700000000000 + n);
      request.name = "request " + std::to_string(n) + " of resource " + std::to_string(f);
      request.method = std::vector<std::string>{"GET", "POST", "PUT", "DELETE"}[static_cast<std::size_t>(n % 4)];
      request.url = "http://127.0.0.1:8080/resource/" + std::to_string(f) + "/item/" + std::to_string(n) + "?page=1&limit=50";
      request.headers = {{"Accept", "application/json"}, {"X-Trace", "trace-" + std::to_string(n)}};
      if (n % 4 == 1) {
        request.body = R"({"id":)" + std::to_string(n) + R"(,"name":"item )" + std::to_string(n) +
                       R"(","description":"a request body of a typical size for a create call"})";
      }
      request.extra["test_script"] = R"(pm.test("status is 200", function () { pm.response.to.have.status(200); });)";
      folder.requests.push_back(std::move(request));
    }
    collection.folders.push_back(std::move(folder));
  }
  StoreDoc doc;
  doc.collections.push_back(std::move(collection));
  return doc;
}

// The save peer: the bytes sealed, written to a file, the file and its folder fsynced.
void seal_and_sync(const SecretString& key, const std::string& text, const std::filesystem::path& file) {
  const std::string sealed = store::encrypt_with(key, text).value();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, sealed.data(), sealed.size()) != static_cast<ssize_t>(sealed.size()) || ::fsync(fd) != 0) {
    std::abort();
  }
  ::close(fd);
  const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(dir);
  ::close(dir);
}

struct Phase {
  const char* name;
  std::function<void()> body;
  std::vector<double> seconds;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void run_rotated(std::vector<Phase>& phases, int rounds) {
  for (Phase& phase : phases) phase.body();  // warm every phase once, untimed
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < phases.size(); ++i) {
      Phase& phase = phases[(i + static_cast<std::size_t>(round)) % phases.size()];
      const auto start = std::chrono::steady_clock::now();
      phase.body();
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      phase.seconds.push_back(spent.count());
    }
  }
}

}  // namespace

int main() {
  memory::keep_freed_memory();  // as the app and the driver start
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "qm-vaviz-bench";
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
  if (!workspace_file::save(doc)) return 1;  // makes the folder and a file to load
  const std::filesystem::path peer_file = workspace_file::path().value().parent_path() / "peer.enc";

  std::vector<Phase> phases = {
      {"peer: seal + write + fsync file and folder", [&] { seal_and_sync(key.value(), text, peer_file); }, {}},
      {"peer: nlohmann-json parse", [&] { if (Json::parse(text).is_discarded()) std::abort(); }, {}},
      {"store_save", [&] { if (!workspace_file::save(doc)) std::abort(); }, {}},
      {"store_load", [&] { if (!workspace_file::load()) std::abort(); }, {}},
      {"codec write alone", [&] { (void)codec::write(doc); }, {}},
      {"codec read alone", [&] { if (!codec::read_text<StoreDoc>(text)) std::abort(); }, {}},
      {"the key from the secret store alone", [&] { if (!store::stored_key()) std::abort(); }, {}},
      {"the file read and opened alone", [&] {
         auto bytes = files::read_if_exists(workspace_file::path().value());
         if (!bytes || !store::decrypt_with(key.value(), **bytes)) std::abort();
       }, {}},
  };
  // The document the page saves, as the command's line carries it.
  const StoreDoc page_doc = five_thousand_requests();
  const std::string line = R"({"id":1,"cmd":"store_save","args":{"doc":)" + codec::write(page_doc) + "}}";
  Config config = Config::from_env();
  commands::Shell shell{config};
  const commands::Command* save_command = commands::table().find("store_save");
  const auto line_nodes = [&] {
    codec::Node read = codec::parse_value_text(line, kMaxJsonDepth + 1).value();
    return std::move(*codec::find_member(read, "args"));
  };
  const auto parsed_line = [&] { return std::move(parse_json(line, kMaxJsonDepth + 1).value()["args"]); };
  phases.push_back({"store_save of the page's document, its line in", [&] {
                      if (!commands::run_call(*save_command, shell, line_nodes()).ok) std::abort();
                    }, {}});
  phases.push_back({"  the same document saved, decoded already", [&] { if (!workspace_file::save(page_doc)) std::abort(); }, {}});
  phases.push_back({"  its line read into nodes alone", [&] { (void)line_nodes(); }, {}});
  phases.push_back({"  the save, line parsed as a value first", [&] {
                      if (!commands::run_call(*save_command, shell, parsed_line()).ok) std::abort();
                    }, {}});
  phases.push_back({"  its line parsed as a value alone", [&] { (void)parsed_line(); }, {}});
  const int rounds = 5;
  run_rotated(phases, rounds);

  const double seal_peer = median(phases[0].seconds);
  const double parse_peer = median(phases[1].seconds);
  std::printf("medians of %d rounds\n", rounds);
  std::printf("%-44s %10.3f ms\n", phases[0].name, seal_peer * 1e3);
  std::printf("%-44s %10.3f ms\n", phases[1].name, parse_peer * 1e3);
  bench::report("store_save (vs seal + fsync)", median(phases[2].seconds), seal_peer);
  bench::report("store_load (vs nlohmann parse)", median(phases[3].seconds), parse_peer);
  bench::report("codec write alone (vs seal + fsync)", median(phases[4].seconds), seal_peer);
  bench::report("codec read alone (vs nlohmann parse)", median(phases[5].seconds), parse_peer);
  std::printf("%-44s %10.3f ms\n", phases[6].name, median(phases[6].seconds) * 1e3);
  std::printf("%-44s %10.3f ms\n", phases[7].name, median(phases[7].seconds) * 1e3);
  std::printf("page's document: 5,000 requests, %zu bytes in its line\n", line.size());
  bench::report("store_save, line in (vs the save alone)", median(phases[8].seconds), median(phases[9].seconds));
  std::printf("%-44s %10.3f ms\n", phases[9].name, median(phases[9].seconds) * 1e3);
  std::printf("%-44s %10.3f ms\n", phases[10].name, median(phases[10].seconds) * 1e3);
  bench::report("  the save, line parsed as a value first (vs nodes)", median(phases[11].seconds), median(phases[8].seconds));
  std::printf("%-44s %10.3f ms\n", phases[12].name, median(phases[12].seconds) * 1e3);
  std::filesystem::remove_all(home);
  return 0;
}
