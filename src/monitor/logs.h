// The logging subsystem's state: the `SiteSaver` block in memory and in the
// registry, and the three entry points the proxy calls: `logTransfer` (the
// fetcher's events and the activity record), `logRequestHeaders` and
// `logResponseHeaders` (the header logs and the hand-over to the header
// viewer). It owns the lock that keeps two records, or a record and a trim,
// from ever meeting in one file.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "monitor/activity_record.h"
#include "monitor/site_saver.h"

namespace qv::registry {
class Registry;
}
namespace qv::store {
class ResourceStore;
}

namespace qv::monitor {

// The header viewer's two lists.
enum class HeaderList { Request, Response };

// Calls into parts built elsewhere. Each empty member does nothing.
struct LogHooks {
  // The Web Tools window's header viewer (`addHeaderSet`): a request or
  // response header text and its URL, credentials already hidden
  // (common/credential_hiding.h).
  std::function<void(std::string_view text, std::string_view url, HeaderList list)> addHeaderSet;
};

// Where the time of a record comes from (tests fix it).
struct LogClock {
  std::function<uint32_t()> tickCount;  // empty: the platform's tick count
  std::function<time_t()> now;          // empty: the platform's calendar time
};

class Logs {
 public:
  // `defaultFolder` names the folder of the default log files.
  Logs(registry::Registry& registry, store::ResourceStore& store, std::function<std::filesystem::path()> defaultFolder,
       LogHooks hooks = {});
  Logs(const Logs&) = delete;
  Logs& operator=(const Logs&) = delete;

  LogHooks& hooks() { return hooks_; }
  LogClock& clock() { return clock_; }

  // ---- the block ----
  // Start-up: clears the block and reads the stored value (the load rules
  // applied), or sets the defaults and saves them when there is none or it
  // cannot be read.
  void loadSiteSaver();
  // Writes all 1288 bytes as the registry value; 1 when stored.
  int saveSiteSaver();
  // A copy of the block as it stands.
  SiteSaver block() const;
  // Changes the block in memory (no save).
  void changeBlock(const std::function<void(SiteSaver&)>& change);

  // ---- entry points ----
  // The fetcher's event for a writer handle; takes `csRMD` for the whole call.
  void logTransfer(int handle, int event);
  // A request read from a browser (the text up to its NUL) and its display URL.
  void logRequestHeaders(const char* text, const char* url);
  // A response header block (without the blank line) and its entry's key;
  // called with `csRMD` held.
  void logResponseHeaders(std::string_view headers, std::string_view url);

 private:
  void writeActivityRecord(const store::MEMFILE& m);
  void writeHeaderRecord(LogKind kind, std::string_view url, std::string_view text, HeaderList list);
  // Clears HeaderPending and saves; false when it was not set.
  bool takeHeaderPending();
  void setHeaderPending();
  RecordTime recordTime() const;

  registry::Registry& registry_;
  store::ResourceStore& store_;
  std::function<std::filesystem::path()> defaultFolder_;
  LogHooks hooks_;
  LogClock clock_;

  mutable std::mutex blockMutex_;  // the block; taken after filesMutex_, never before it
  // The block's LogFlags, readable without the mutex: every transfer asks
  // whether anything is logged at all, and usually nothing is.
  std::atomic<uint16_t> logFlags_{0};
  SiteSaver block_;
  std::mutex filesMutex_;          // every record and trim of the log files
};

}  // namespace qv::monitor
