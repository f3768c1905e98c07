// Transfer progress records: one PROGRESS record for every transfer the
// proxy works on, in a fixed table of 200. The networking code writes each
// transfer's phase, byte counts, server and failure reason into its record;
// the resource bars draw them and may cancel through them; the error page
// explains a failed fetch from them.
#pragma once

#include <cstdint>
#include <string>

#include "common/relaxed.h"
#include "platform/sync.h"

namespace qv::proxy {

inline constexpr int kProgressRecords = 200;

// Phases (`status`).
enum : int32_t {
  PROGRESS_FREE = 0,
  PROGRESS_TAKEN = 1,
  PROGRESS_STARTED = 2,
  PROGRESS_RESOLVING = 3,
  PROGRESS_CONNECTING = 4,
  PROGRESS_CONNECTED = 5,
  PROGRESS_SENDING = 6,
  PROGRESS_WAITING = 7,
  PROGRESS_RECEIVING = 8,
};

// Results (`qv_status`).
enum : int32_t {
  QV_RECEIVING = 3,
  QV_STORE_REFUSED = -4,
  QV_RECEIVE_ERROR = -5,
  QV_DISCARDED = -6,
  QV_SELECT_ERROR = -7,
  QV_OUT_OF_MEMORY = -8,
  QV_CONNECT_FAILED = -9,
  QV_NO_WRITER = -10,
};

// Failure reasons (the low 7 bits of `reason`), and the upstream-proxy bit.
enum : uint32_t {
  REASON_CONNECT_TIMEOUT = 1,
  REASON_CONNECT_ERROR = 2,
  REASON_SOCKET_ERROR = 3,
  REASON_NOT_RESOLVED = 4,
  REASON_BROWSER_GONE = 5,
  REASON_CANCELLED = 6,
  REASON_NOT_SENT = 7,
  REASON_MASK = 0x7F,
  REASON_VIA_FIREWALL = 128,
};

// `idx` values besides an entry index.
inline constexpr int32_t IDX_NONE = -1;
inline constexpr int32_t IDX_CANCEL_EARLY = -2;

// Resource classes (`type`).
enum : int32_t {
  TYPE_OTHER = 0, TYPE_CLASS = 1, TYPE_IMAGE = 2, TYPE_HTML = 3, TYPE_PROGRAM = 4,
  TYPE_SOUND = 5, TYPE_CGI = 6, TYPE_TEXT = 7, TYPE_DOC = 8,
};

// One record. Its taker owns it until it frees it; other threads (the
// resource bars) read it without a lock, so every number is a relaxed atomic.
// The texts are written by the owner only.
struct PROGRESS {
  Relaxed<int32_t> status;
  Relaxed<int32_t> reconnect;
  char tag[32] = {};
  char domain[128] = {};
  Relaxed<int32_t> reserved;
  Relaxed<int32_t> qv_status;
  Relaxed<int64_t> nbytTotal;
  Relaxed<int64_t> nbytSent;
  Relaxed<uint32_t> uptodate;
  Relaxed<int32_t> slot;
  Relaxed<uint32_t> terminate;
  Relaxed<int32_t> scrnPos;
  Relaxed<int32_t> idx;
  Relaxed<int32_t> cookie;
  Relaxed<int> S;                 // the browser socket of a browser request, 0 otherwise
  Relaxed<int32_t> type;
  Relaxed<uint32_t> reason;       // failure reason bits
  Relaxed<uint32_t> serverIp;     // server (or upstream proxy) address, network order
  Relaxed<uint16_t> serverPort;

  // ORs a failure reason (or the upstream bit) in and marks the record changed.
  void addReason(uint32_t bits) {
    reason |= bits;
    uptodate = 0;
  }
  uint32_t failure() const { return reason & REASON_MASK; }
};

class ProgressTable {
 public:
  ProgressTable();  // every record free, scrnPos -100000

  // Takes the first free record for a transfer to `host`; nullptr when all
  // 200 are in use (the taker then gives the transfer up).
  PROGRESS* take(const char* host);
  // Frees a record taken earlier (by its owner, under csProgress).
  void release(PROGRESS* p);
  // Sets `type` and `tag` from the request path (without its leading '/'),
  // under csProgress, as the texts are read.
  void classify(PROGRESS* p, const char* path);
  // A record's texts, copied under csProgress: its writers change them only
  // under it, so a reader on another thread never sees one half written.
  void texts(int i, std::string* tag, std::string* domain);

  int inUse() const { return count_.load(); }
  PROGRESS& operator[](int i) { return records_[i]; }
  const PROGRESS& operator[](int i) const { return records_[i]; }
  int indexOf(const PROGRESS* p) const { return static_cast<int>(p - records_); }
  // Guards taking a record and a walk over the whole table.
  sync::CriticalSection& csProgress() { return cs_; }

 private:
  sync::CriticalSection cs_;
  PROGRESS records_[kProgressRecords];
  Relaxed<int> count_;
};

}  // namespace qv::proxy
