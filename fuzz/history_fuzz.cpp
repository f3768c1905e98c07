// Fuzz target for the reader of history.dat, the visited-sites list. Input: a
// mode byte; mode bit 0 clear: the rest is the file as it stands (any size);
// set: a count byte follows and the rest is the list's image, cut or padded
// with zeros to its 40 entries, with that count after it. The list is loaded,
// a visit is added and saved, and a second load must give the same list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_order.h"
#include "common/fixed_text.h"
#include "fuzz_support.h"
#include "platform/registry.h"
#include "settings/history.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using qv::settings::History;
using qv::settings::HistoryEntry;

constexpr int kCountRange = qv::settings::kHistoryMax + 8;  // a few impossible counts too

struct Environment {
  fs::path programDir = qv::fuzz::freshFolder("history-program");
  qv::registry::Registry reg{qv::fuzz::freshFolder("history-registry")};
  qv::settings::Settings settings{reg};
};

Environment& environment() {
  static Environment env;
  return env;
}

std::vector<std::string> texts(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const HistoryEntry& e : entries) {
    QV_FUZZ_CHECK(strnlen(e.url, sizeof e.url) < sizeof e.url);
    QV_FUZZ_CHECK(strnlen(e.title, sizeof e.title) < sizeof e.title);
    out.push_back(std::string(e.url) + '\n' + e.title);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Environment& env = environment();
  const fs::path dir = qv::fuzz::freshFolder("history");
  qv::copyText(env.settings.UserDataDirectory, dir.string());

  qv::fuzz::ByteReader in(data, size);
  const uint8_t mode = in.byte();
  std::string image;
  if (mode & 1) {
    const uint32_t count = in.byte() % kCountRange;
    image = std::string(in.rest().substr(0, qv::settings::kHistoryFileSize - 4));
    image.resize(qv::settings::kHistoryFileSize - 4, '\0');
    uint8_t le[4];
    qv::putLE32(le, count);
    image.append(reinterpret_cast<const char*>(le), sizeof le);
  } else {
    image = std::string(in.rest());
  }
  History history(env.settings, env.programDir);
  QV_FUZZ_CHECK(history.file() == dir / qv::settings::kHistoryFile);
  qv::fuzz::writeBytes(history.file(), image);

  history.LoadHistory();
  const int n = history.count();
  QV_FUZZ_CHECK(n >= 0 && n <= qv::settings::kHistoryMax);
  const std::vector<std::string> loaded = texts(history.entries());
  QV_FUZZ_CHECK(static_cast<int>(loaded.size()) == n);
  QV_FUZZ_CHECK(texts(history.menuEntries()) == loaded);

  // A visit of a loaded page moves it to the end; a new page is added there.
  const std::vector<HistoryEntry> entries = history.entries();
  const std::string url = n > 0 ? entries.front().url : "http://fuzz.example/";
  const std::string title = n > 0 && entries.front().title[0] ? entries.front().title : "Fuzz page";
  history.AddToHistory(title.c_str(), url.c_str());
  const std::vector<HistoryEntry> after = history.entries();
  QV_FUZZ_CHECK(!after.empty() && after.size() <= static_cast<size_t>(qv::settings::kHistoryMax));
  QV_FUZZ_CHECK(url == after.back().url);
  char normalised[128];
  History::normaliseTitle(title.c_str(), normalised);
  QV_FUZZ_CHECK(std::string(normalised) == after.back().title);
  history.SaveHistory();

  History reloaded(env.settings, env.programDir);
  reloaded.LoadHistory();
  QV_FUZZ_CHECK(texts(reloaded.entries()) == texts(after));
  return 0;
}
