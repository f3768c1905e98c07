// Fuzz target for the files of the page-flags store, "qvadfile.dat" (the
// domain list) and "qvarfile.dat" (the page records), as initPageFlagsStore
// reads them from a folder of the scratch directory. Whatever the files
// hold, the list it takes keeps the list's rules (hosts that could have been
// recorded, each once, each with a page record of its own), lookups and
// recording work on it, and what savePageFlagsStore writes reads back as
// the same list with the same page flags.
//
// Input: a control byte, two bytes (little-endian) with the length of the
// domain file's bytes, those bytes, then the page file's bytes.
//   control bit 0: the domain file is padded with zeros to its full size
//   control bit 1: there is no domain file
//   control bit 2: the page file is padded with zeros to its full size
//   control bit 3: there is no page file
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "fuzz_settings.h"
#include "fuzz_support.h"
#include "prefetch/page_flags_layout.h"
#include "prefetch/page_flags_store.h"
#include "prefetch/page_names.h"
#include "settings/settings.h"

namespace {

using namespace qv::prefetch;

constexpr time_t kNow = 1000000000;
constexpr std::string_view kAgent = "Mozilla/4.0 (compatible; MSIE 5.0)";
constexpr std::string_view kNewHost = "www.fuzz-example.co.uk";
// How many listed hosts each input looks up and records pages under.
constexpr size_t kHostsTried = 4;

qv::fuzz::SettingsEnvironment& environment() {
  static qv::fuzz::SettingsEnvironment env("flags-settings");
  return env;
}

// A host that reads back as itself from a storage key and a URL (a host
// text from the file may hold any byte).
bool plainHost(std::string_view host) { return host.find_first_of(":/@") == std::string_view::npos; }

void writeFile(const std::filesystem::path& file, std::string_view bytes, size_t fullSize, bool pad) {
  std::string image(bytes);
  if (pad && image.size() < fullSize) image.resize(fullSize, '\0');
  qv::fuzz::writeBytes(file, image);
}

// The list's rules, and what the lookups say about its hosts.
void checkList(PageFlagsStore& store) {
  const std::vector<HostRecord> hosts = store.hostRecords();
  QV_FUZZ_CHECK(hosts.size() == store.count());
  QV_FUZZ_CHECK(hosts.size() <= static_cast<size_t>(kPageRecords));
  std::vector<bool> used(kPageRecords, false);
  for (size_t i = 0; i < hosts.size(); ++i) {
    const HostRecord& r = hosts[i];
    const std::string_view host = r.hostText();
    QV_FUZZ_CHECK(!host.empty() && host.size() <= kHostTextMax && !isNumericHost(host));
    QV_FUZZ_CHECK(r.domainOffset == siteDomainOffset(host) && r.domainOffset >= 0);
    QV_FUZZ_CHECK(r.pageRecord < kPageRecords && !used[r.pageRecord]);
    used[r.pageRecord] = true;
    for (size_t j = 0; j < i; ++j) QV_FUZZ_CHECK(!qv::equalsNoCase(hosts[j].hostText(), host));
  }
  for (size_t i = 0; i < hosts.size() && i < kHostsTried; ++i) {
    const std::string host(hosts[hosts.size() - 1 - i].hostText());
    if (plainHost(host)) QV_FUZZ_CHECK(store.isKnownDomain("http://" + host + "/") == 1);
    uint32_t flags = 0, time = 0;
    store.pageFlags(host, &flags, &time, "index.html", kAgent);
    qv::fuzz::consume(host);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::SettingsEnvironment& env = environment();
  qv::fuzz::ByteReader in(data, size);
  const uint8_t control = in.byte();
  const size_t domainLength = in.byte() | (static_cast<size_t>(in.byte()) << 8);
  const std::string_view rest = in.rest();
  const std::string_view domainBytes = rest.substr(0, domainLength);
  const std::string_view pageBytes = rest.substr(domainBytes.size());

  const std::filesystem::path dir = qv::fuzz::freshFolder("flags");
  qv::copyText(env.settings.UserDataDirectory, dir.string());
  if (!(control & 2)) writeFile(dir / kDomainFile, domainBytes, kDomainFileSize, control & 1);
  if (!(control & 8)) writeFile(dir / kPageFile, pageBytes, kPageFileSize, control & 4);

  PageFlagsStore store(env.settings, dir);
  store.now = [] { return kNow; };
  const DomainFileState state = store.initPageFlagsStore();
  if (control & 2) QV_FUZZ_CHECK(state == DomainFileState::Missing);
  if (!(control & 2) && domainBytes.size() < kDomainFileSize && !(control & 1))
    QV_FUZZ_CHECK(state == DomainFileState::Short);
  if (state != DomainFileState::Loaded && state != DomainFileState::Repaired) QV_FUZZ_CHECK(store.count() == 0);
  // The page file is there in its full size from now on.
  std::error_code ec;
  QV_FUZZ_CHECK(std::filesystem::file_size(dir / kPageFile, ec) >= kPageFileSize && !ec);
  checkList(store);

  // Pages recorded under the most recent hosts and a new one are found again
  // with the flags they were recorded with.
  std::vector<std::string> hosts;
  for (const HostRecord& r : store.hostRecords())
    if (plainHost(r.hostText())) hosts.emplace_back(r.hostText());
  if (hosts.size() > kHostsTried) hosts.erase(hosts.begin(), hosts.end() - kHostsTried);
  hosts.emplace_back(kNewHost);
  for (size_t i = 0; i < hosts.size(); ++i) {
    const uint32_t flags = 0x40u | static_cast<uint32_t>(i);
    store.recordPageFlags(hosts[i] + ":80/news/index.html", flags, kAgent);
    uint32_t got = 0, time = 0;
    store.pageFlags(hosts[i], &got, &time, "news/index.html", kAgent);
    QV_FUZZ_CHECK(got == flags && time == static_cast<uint32_t>(kNow));
  }
  checkList(store);
  const std::vector<HostRecord> before = store.hostRecords();
  QV_FUZZ_CHECK(store.savePageFlagsStore() == 1);
  QV_FUZZ_CHECK(std::filesystem::file_size(dir / kDomainFile, ec) == kDomainFileSize && !ec);

  // What was saved is read back whole.
  PageFlagsStore again(env.settings, dir);
  again.now = [] { return kNow; };
  QV_FUZZ_CHECK(again.initPageFlagsStore() == DomainFileState::Loaded);
  const std::vector<HostRecord> after = again.hostRecords();
  QV_FUZZ_CHECK(after.size() == before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    QV_FUZZ_CHECK(after[i].hostText() == before[i].hostText());
    QV_FUZZ_CHECK(after[i].domainOffset == before[i].domainOffset && after[i].pageRecord == before[i].pageRecord);
  }
  for (size_t i = 0; i < hosts.size(); ++i) {
    uint32_t got = 0, time = 0;
    again.pageFlags(hosts[i], &got, &time, "news/index.html", kAgent);
    QV_FUZZ_CHECK(got == (0x40u | static_cast<uint32_t>(i)));
  }
  return 0;
}
