// The logs at work: the fetcher's events stored in the entry, the activity
// record written when a fetch ends, the header records of requests and
// responses, and the block's load and save. Every record is one open, one
// write and one close of its file, then a trim to the log's limit.
#include "monitor/logs.h"

#include "common/fixed_text.h"
#include "common/credential_hiding.h"
#include "monitor/header_records.h"
#include "monitor/log_file.h"
#include "platform/clock.h"
#include "platform/private_files.h"
#include "platform/registry.h"
#include "proxy/fetch_hooks.h"
#include "settings/settings.h"
#include "store/resource_store.h"

namespace qv::monitor {
namespace {

// Records fetch activity and HTTP headers in log files and loads and saves their settings block in
// the registry. logTransfer stamps fetch events into the store's entry, and the done event turns
// the collected values into one activity line; header texts go through writeHeaderRecord to a
// file, a hook or both. blockMutex_ guards the settings, filesMutex_ admits one writer to the
// files at a time, and logFlags_ mirrors the block's flags for a test without a lock. Where locks
// nest, the order is csRMD, filesMutex_, blockMutex_.
constexpr int64_t kLimitUnit = 1000;  // a limit counts 1000 bytes per unit

// -1 is trimLog's sign for no limit; the product is 64-bit because 2147483647 units would overflow
// 32 bits.
int64_t limitBytes(int32_t limitKB) { return limitKB < 0 ? -1 : static_cast<int64_t>(limitKB) * kLimitUnit; }

bool isCompletionEvent(int event) {
  for (const CompletionStatus& s : kCompletionStatuses)
    if (static_cast<int>(s.code) == event) return true;
  return false;
}

}  // namespace

Logs::Logs(registry::Registry& registry, store::ResourceStore& store,
           std::function<std::filesystem::path()> defaultFolder, LogHooks hooks)
    : registry_(registry), store_(store), defaultFolder_(std::move(defaultFolder)), hooks_(std::move(hooks)) {}

// ---- the block --------------------------------------------------------------

void Logs::loadSiteSaver() {
  SiteSaver loaded;
  bool found = false;
  if (auto key = registry_.open(registry::Hive::CurrentUser, settings::kProgramKey)) {
    auto v = key->get(kSiteSaverValue);
    if (v && v->data.size() <= kSiteSaverReadMax) {
      siteSaverFromBytes(loaded, v->data.data(), v->data.size());
      applyLoadRules(loaded);
      found = true;
    }
  }
  // Reached alike for a missing key, a missing value and one larger than kSiteSaverReadMax.
  if (!found) {
    const std::filesystem::path folder = defaultFolder_ ? defaultFolder_() : std::filesystem::path();
    if (!folder.empty()) files::makePrivateDirs(folder);
    loaded = defaultSiteSaver(folder);
  }
  {
    std::lock_guard<std::mutex> g(blockMutex_);
    block_ = loaded;
    logFlags_.store(block_.LogFlags, std::memory_order_relaxed);
  }
  // Saved only after the scope above has released blockMutex_, which saveSiteSaver locks itself.
  if (!found) saveSiteSaver();
}

int Logs::saveSiteSaver() {
  std::lock_guard<std::mutex> g(blockMutex_);
  uint8_t img[kSiteSaverSize];
  siteSaverToBytes(block_, img);
  registry::Key key = registry_.create(registry::Hive::CurrentUser, settings::kProgramKey);
  if (!key.exists()) return 0;
  return key.set(kSiteSaverValue, registry::Type::Binary, img, sizeof img) ? 1 : 0;
}

SiteSaver Logs::block() const {
  std::lock_guard<std::mutex> g(blockMutex_);
  return block_;
}

void Logs::changeBlock(const std::function<void(SiteSaver&)>& change) {
  std::lock_guard<std::mutex> g(blockMutex_);
  change(block_);
  logFlags_.store(block_.LogFlags, std::memory_order_relaxed);
}

bool Logs::takeHeaderPending() {
  {
    // Testing and clearing under one lock lets a single caller take the mark.
    std::lock_guard<std::mutex> g(blockMutex_);
    if (!block_.HeaderPending) return false;
    block_.HeaderPending = 0;
  }
  saveSiteSaver();
  return true;
}

void Logs::setHeaderPending() {
  changeBlock([](SiteSaver& b) { b.HeaderPending = 1; });
  saveSiteSaver();
}

RecordTime Logs::recordTime() const {
  RecordTime t;
  t.now = clock_.now ? clock_.now() : clock::now();
  t.tick = clock_.tickCount ? clock_.tickCount() : clock::tickCount();
  return t;
}

// ---- the activity log ---------------------------------------------------------

void Logs::logTransfer(int handle, int event) {
  // writeActivityRecord reads the entry in place, so the lock must span the whole switch.
  std::lock_guard<sync::RecursiveMutex> g(store_.csRMD());
  store::MEMFILE* m = store_.entryOfHandle(handle);
  if (!m) return;
  const RecordTime t = recordTime();
  switch (event) {
    case proxy::FETCH_EV_SENDING:
      m->reqTick = t.tick;
      break;
    case proxy::FETCH_EV_SENT:
      m->connTick = t.tick;
      break;
    case proxy::FETCH_EV_SOCKET:
      m->xferTick = t.tick;
      m->ttime = static_cast<uint32_t>(t.now);
      break;
    case proxy::FETCH_EV_END:
      m->endTick = t.tick;
      break;
    case proxy::FETCH_EV_DONE:
      writeActivityRecord(*m);
      break;
    default:
      // The completion event's number is itself the stored status: 512 is kept as 512 and later
      // written as "300 OK". Events outside the table leave the entry alone.
      if (isCompletionEvent(event)) m->completion = static_cast<uint32_t>(event);
      break;
  }
}

void Logs::writeActivityRecord(const store::MEMFILE& m) {
  if (!(logFlags_.load(std::memory_order_relaxed) & LOG_ACTIVITY)) return;  // the usual case, told cheaply
  const SiteSaver b = block();
  // Tested again on the copy, since the flags may have changed after the lock-free look.
  if (!(b.LogFlags & LOG_ACTIVITY) || b.LogColumns == 0) return;
  // A view into b, which must therefore outlive it.
  const std::string_view path = textOf(b.ActivityLogPath);

  std::lock_guard<std::mutex> g(filesMutex_);
  LogFile f;
  if (!f.open(path, LogFile::Mode::Append)) {
    if (!f.open(path, LogFile::Mode::AppendAndUpdate)) return;
    setHeaderPending();
  }
  // Read afresh, because setHeaderPending may have run after b was copied. A failed title write
  // leaves the mark set for the next record.
  if (block().HeaderPending) {
    // Each title line stands ahead of the records of its column choice.
    if (f.write(activityTitleLine(b.LogColumns))) takeHeaderPending();
  }
  f.write(activityRecord(m, b.LogColumns, recordTime()));
  // Closing flushes the record to the file before trimLog reopens it by name and may replace it.
  f.close();
  trimLog(path, limitBytes(b.ActivityLogKB), TrimMode::Lines);
}

// ---- the header logs ----------------------------------------------------------

void Logs::logRequestHeaders(const char* text, const char* url) {
  if (!text || !url) return;
  writeHeaderRecord(REQUEST_LOG, url, text, HeaderList::Request);
}

void Logs::logResponseHeaders(std::string_view headers, std::string_view url) {
  writeHeaderRecord(RESPONSE_LOG, url, headers, HeaderList::Response);
}

void Logs::writeHeaderRecord(LogKind kind, std::string_view url, std::string_view text, HeaderList list) {
  if (isOwnTraffic(url)) return;
  const bool logged = (logFlags_.load(std::memory_order_relaxed) & logBit(kind)) != 0;
  // With the log off, the work still goes on if a hook wants the headers.
  if (!logged && !hooks_.addHeaderSet) return;
  // The file and the hook both get the results of these two calls, while the own-traffic test
  // above uses the URL as given.
  const std::string shown = hideCredentials(text);
  const std::string shownUrl = hideUrlPassword(url);

  if (logged) {
    const SiteSaver b = block();
    const std::string when = clock::asctimeForm(recordTime().now);
    const std::string record =
        kind == REQUEST_LOG ? requestRecord(shownUrl, when, shown) : responseRecord(shownUrl, when, shown);
    const std::string_view path = textOf(b.path(kind));
    std::lock_guard<std::mutex> g(filesMutex_);
    LogFile f;
    if (f.open(path, LogFile::Mode::AppendAndUpdate)) {
      f.write(record);
      f.close();
      trimLog(path, limitBytes(b.limitKB(kind)), TrimMode::Blocks);
    }
  }
  // Runs after filesMutex_ is released, and even if the log file could not be opened.
  if (hooks_.addHeaderSet) hooks_.addHeaderSet(shown, shownUrl, list);
}

}  // namespace qv::monitor
