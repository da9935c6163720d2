// Against the real desktop secret store (gnome-keyring in the test's D-Bus
// session). These tests share the "store-key" entry and run one at a time.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "../unit/process_status.hpp"
#include "../unit/temp_home.hpp"
#include "store/workspace_file.hpp"
#include "core/at_rest.hpp"
#include "core/secret_store.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"

using namespace qm_vaviz;
namespace fs = std::filesystem;

namespace {

void forget_key() { ASSERT_TRUE(secret_store::delete_entry(store::kKeyAccount).ok()); }

StoreDoc sample_doc() {
  return codec::read_text<StoreDoc>(
             R"({"collections":[{"id":"c1","name":"Payments","docs":"# readme","requests":[{"id":"r1","name":"List",)"
             R"("method":"GET","url":"https://api.example/v1","headers":[["X-Trace","1"]],"zeta":{"b":2,"a":1}}]}],)"
             R"("workspaces":[{"id":"w1","name":"Main"}]})")
      .value();
}

}  // namespace

TEST(SecretStore, GetSetDelete) {
  const std::string account = "test-account-" + std::to_string(::getpid());
  EXPECT_FALSE(secret_store::get(account).value().has_value());
  ASSERT_TRUE(secret_store::set(account, "one").ok());
  ASSERT_TRUE(secret_store::set(account, "two\xc3\xa9").ok());
  EXPECT_EQ(secret_store::get(account).value()->view(), "two\xc3\xa9");
  ASSERT_TRUE(secret_store::set("other-" + account, "kept").ok());
  ASSERT_TRUE(secret_store::delete_entry(account).ok());
  ASSERT_TRUE(secret_store::delete_entry(account).ok());
  EXPECT_FALSE(secret_store::get(account).value().has_value());
  EXPECT_EQ(secret_store::get("other-" + account).value()->view(), "kept");
  ASSERT_TRUE(secret_store::delete_entry("other-" + account).ok());
}

TEST(StoreKey, CreatedOnceThenReused) {
  forget_key();
  auto first = store::store_key();
  ASSERT_TRUE(first.ok()) << first.error().display();
  const std::string stored(secret_store::get(store::kKeyAccount).value()->view());
  EXPECT_EQ(stored, crypto::hex_encode(first->view()));
  EXPECT_EQ(stored.size(), 64u);
  EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(store::store_key()->view(), first->view());
}

TEST(StoreKey, TwoThreadsRacingForTheFirstKeyGetTheSameOne) {
  forget_key();
  std::string a, b;
  std::thread t1([&] { a = std::string(store::store_key().value().view()); });
  std::thread t2([&] { b = std::string(store::store_key().value().view()); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 32u);
}

TEST(StoreKey, UnusableEntriesAreErrorsAndStayAsTheyWere) {
  const std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  const std::pair<std::string, const char*> cases[] = {
      {"", "store error: corrupt store key"},
      {std::string(63, 'a'), "store error: bad key length"},
      {std::string(63, 'a') + "g", "store error: invalid digit found in string"},
      {std::string(62, 'a'), "store error: corrupt store key"},
  };
  for (const auto& [entry, error] : cases) {
    ASSERT_TRUE(secret_store::set(store::kKeyAccount, entry).ok());
    auto key = store::store_key();
    ASSERT_FALSE(key.ok()) << entry;
    EXPECT_EQ(key.error().display(), error) << entry;
    EXPECT_EQ(secret_store::get(store::kKeyAccount).value()->view(), entry);
  }
  ASSERT_TRUE(secret_store::set(store::kKeyAccount, upper).ok());
  EXPECT_EQ(crypto::hex_encode(store::store_key().value().view()), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  forget_key();
}

TEST(WorkspaceFile, FirstLoadTouchesNothingAndSaveSealsTheDocument) {
  TempDataHome home;
  forget_key();
  auto empty = workspace_file::load();
  ASSERT_TRUE(empty.ok()) << empty.error().display();
  EXPECT_EQ(codec::write(empty.value()), R"({"collections":[],"environments":[],"history":[],"globals":[]})");
  EXPECT_FALSE(fs::exists(home.app_dir()));
  EXPECT_FALSE(secret_store::get(store::kKeyAccount).value().has_value());

  const StoreDoc doc = sample_doc();
  ASSERT_TRUE(workspace_file::save(doc).ok());
  const fs::path file = home.app_dir() / "vaviz-store.enc";
  const std::string sealed = files::read_all(file).value();
  EXPECT_EQ(sealed.size(), codec::write(doc).size() + 28);
  EXPECT_EQ(sealed.find("Payments"), std::string::npos);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home.app_dir()).permissions() & fs::perms::all, fs::perms::owner_all);

  auto loaded = workspace_file::load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_EQ(codec::write(loaded.value()), codec::write(doc));
  ASSERT_TRUE(workspace_file::save(doc).ok());
  EXPECT_NE(files::read_all(file).value(), sealed);  // a fresh nonce every save
}

// Each save writes exactly the document it is given, whether the file it
// replaces was longer or shorter.
TEST(WorkspaceFile, EachSaveReplacesTheFileWithExactlyTheDocumentGiven) {
  TempDataHome home;
  const fs::path file = home.app_dir() / "vaviz-store.enc";
  StoreDoc large = sample_doc();
  large.collections[0].requests.resize(200, large.collections[0].requests[0]);
  for (const StoreDoc& doc : {large, StoreDoc{}, sample_doc(), large}) {
    ASSERT_TRUE(workspace_file::save(doc).ok());
    EXPECT_EQ(files::read_all(file)->size(), codec::write(doc).size() + 28);
    auto loaded = workspace_file::load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    EXPECT_EQ(codec::write(loaded.value()), codec::write(doc));
  }
}

TEST(WorkspaceFile, DamagedFilesLoadAsEmptyOrFailAndAreLeftAlone) {
  TempDataHome home;
  ASSERT_TRUE(workspace_file::save(sample_doc()).ok());
  const fs::path file = home.app_dir() / "vaviz-store.enc";
  const std::string sealed = files::read_all(file).value();

  auto load_with = [&](const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    auto result = workspace_file::load();
    EXPECT_EQ(files::read_all(file).value(), bytes);  // never rewritten by a load
    return result ? codec::write(result.value()) : result.error().display();
  };
  EXPECT_EQ(load_with(sealed.substr(0, 11)), R"({"collections":[],"environments":[],"history":[],"globals":[]})");
  EXPECT_EQ(load_with(sealed.substr(0, 20)), "store error: store decryption failed");
  std::string flipped = sealed;
  flipped[30] = static_cast<char>(flipped[30] ^ 1);
  EXPECT_EQ(load_with(flipped), "store error: store decryption failed");

  // A file that opens to something that is not a workspace.
  auto key = store::store_key();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(load_with(store::encrypt_with(key.value(), R"({"collections":[{"name":"x"}]})").value()),
            "store error: missing field `id` at line 1 column 28");
}

TEST(WorkspaceFile, AFileSealedUnderAnotherKeyNeverLeadsToANewKey) {
  TempDataHome home;
  ASSERT_TRUE(workspace_file::save(sample_doc()).ok());
  const std::string old_key(secret_store::get(store::kKeyAccount).value()->view());
  ASSERT_TRUE(secret_store::set(store::kKeyAccount, std::string(64, 'a')).ok());
  EXPECT_EQ(workspace_file::load().error().display(), "store error: store decryption failed");
  EXPECT_EQ(secret_store::get(store::kKeyAccount).value()->view(), std::string(64, 'a'));
  ASSERT_TRUE(secret_store::set(store::kKeyAccount, old_key).ok());
  EXPECT_TRUE(workspace_file::load().ok());
}

TEST(WorkspaceFile, AFileThatCannotBeOpenedCreatesNoKeyWhenThereIsNone) {
  TempDataHome home;
  ASSERT_TRUE(workspace_file::save(sample_doc()).ok());
  const fs::path file = home.app_dir() / "vaviz-store.enc";
  const std::string sealed = files::read_all(file).value();
  forget_key();  // the file now comes from another user, or another machine
  EXPECT_EQ(workspace_file::load().error().display(), "store error: store decryption failed");
  EXPECT_FALSE(secret_store::get(store::kKeyAccount).value().has_value());
  EXPECT_EQ(files::read_all(file).value(), sealed);
  // The first save afterwards makes the key, as a first save always does.
  ASSERT_TRUE(workspace_file::save(sample_doc()).ok());
  EXPECT_TRUE(secret_store::get(store::kKeyAccount).value().has_value());
  EXPECT_TRUE(workspace_file::load().ok());
}

// The key is read while the text is written: an unusable key still fails the
// save with the store's error, leaves the file as it was, and each save reads
// the key afresh.
TEST(WorkspaceFile, ASaveUnderAnUnusableKeyFailsAndLeavesTheFile) {
  TempDataHome home;
  ASSERT_TRUE(workspace_file::save(sample_doc()).ok());
  const fs::path file = home.app_dir() / "vaviz-store.enc";
  const std::string sealed = files::read_all(file).value();
  const std::string key(secret_store::get(store::kKeyAccount).value()->view());
  ASSERT_TRUE(secret_store::set(store::kKeyAccount, std::string(63, 'a')).ok());
  auto saved = workspace_file::save(StoreDoc{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(), "store error: bad key length");
  EXPECT_EQ(files::read_all(file).value(), sealed);
  ASSERT_TRUE(secret_store::set(store::kKeyAccount, key).ok());
  ASSERT_TRUE(workspace_file::save(StoreDoc{}).ok());
  EXPECT_EQ(codec::write(workspace_file::load().value()), codec::write(StoreDoc{}));
}

TEST(WorkspaceFile, SaveFailsCleanlyWhenAFileStandsInPlaceOfTheDirectory) {
  TempDataHome home;
  std::ofstream(home.app_dir()) << "not a directory";
  auto saved = workspace_file::save(sample_doc());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display().substr(0, 13), "store error: ");
  EXPECT_EQ(files::read_all(home.app_dir()).value(), "not a directory");
}

// Every command that needs the session reads it from the store: thousands of
// reads (found, missing, from several threads at once) keep nothing behind.
TEST(SecretStore, ReadsKeepNoMemoryBehind) {
  const std::string account = "test-reads-" + std::to_string(::getpid());
  ASSERT_TRUE(secret_store::set(account, R"({"token":"t","email":"e","user_id":"u","base":"b"})").ok());
  const auto read_many = [&](int count) {
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&, t] {
        for (int i = 0; i < count; ++i) {
          auto found = secret_store::get(i % 5 == 0 ? "missing-" + account : account);
          ASSERT_TRUE(found.ok()) << found.error().display();
          if (i % 5 != 0) EXPECT_EQ(found.value()->view().substr(0, 9), R"({"token":)") << t;
        }
      });
    }
    for (std::thread& reader : readers) reader.join();
  };
  read_many(100);  // the caches the first reads fill
  const std::size_t before = process_status::kib("VmRSS:");
  read_many(1000);
  // 4,000 reads: about 1 KiB each would be 4 MiB.
  EXPECT_LT(process_status::kib("VmRSS:") - std::min(before, process_status::kib("VmRSS:")), 1536u) << "KiB kept by 4,000 reads";
  ASSERT_TRUE(secret_store::delete_entry(account).ok());
}

// An entry removed while it is read (a sign-out beside a command reading the
// session) reads as absent or as its value, never as a failure of the store:
// readers on several threads beside a writer that stores and removes it.
TEST(SecretStore, AnEntryRemovedWhileItIsReadReadsAsAbsent) {
  const std::string account = "test-removed-" + std::to_string(::getpid());
  for (const int reader_count : {1, 3, 8}) {
    std::atomic<bool> writing{true};
    std::atomic<int> found{0};
    std::atomic<int> absent{0};
    std::mutex failures_lock;
    std::vector<std::string> failures;
    std::vector<std::thread> readers;
    for (int t = 0; t < reader_count; ++t) {
      readers.emplace_back([&] {
        while (writing) {
          auto read = secret_store::get(account);
          if (!read.ok()) {
            const std::lock_guard guard(failures_lock);
            failures.push_back(read.error().display());
          } else if (read.value().has_value()) {
            ++found;
            EXPECT_EQ(read.value()->view(), "the value");
          } else {
            ++absent;
          }
        }
      });
    }
    for (int round = 0; round < 60; ++round) {
      ASSERT_TRUE(secret_store::set(account, "the value").ok());
      ASSERT_TRUE(secret_store::delete_entry(account).ok());
    }
    writing = false;
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(failures.empty()) << reader_count << " readers: " << failures.size() << " failures, the first: "
                                  << failures.front() << " (" << found << " found, " << absent << " absent)";
    EXPECT_GT(found + absent, 0) << reader_count;
  }
}
