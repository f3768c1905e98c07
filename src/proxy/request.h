// The REQUEST record that carries one request through the engine: where it
// goes (host, port, path), the request text as the browser sent it, the
// transfer's progress record and the values taken from its headers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/inline_text.h"
#include "proxy/body_stream.h"
#include "proxy/progress.h"

namespace qv::proxy {

inline constexpr size_t kHostInline = 128;   // up to 127 characters in place
inline constexpr size_t kPathInline = 4097;  // up to 4096 characters in place

// Option flags of the option marker.
enum : uint8_t { OPT_T = 1, OPT_M = 2, OPT_N = 4, OPT_F = 8, OPT_S = 16, OPT_C = 32 };

struct REQUEST {
  REQUEST() = default;
  ~REQUEST() { release(); }
  REQUEST(const REQUEST&) = delete;
  REQUEST& operator=(const REQUEST&) = delete;

  uint32_t port = 0;
  char* text = nullptr;           // the request as read (malloc'd), edited in place by the filters
  InlineText<kHostInline> host;   // as written in the URL, case preserved
  InlineText<kPathInline> path;   // no leading slash; query included; option marker removed
  int32_t hostLength = 0;
  int32_t pathLength = 0;
  uint32_t depth = 0;             // 0 for a browser's request, the prefetch level otherwise
  uint32_t length = 0;            // of the request text after the filters
  PROGRESS* progress = nullptr;
  int32_t handle = -1;            // the MEMHANDLE this record works through
  char userAgent[128] = {};
  uint8_t adMark = 0;
  int browserSocket = 0;          // the tunnel's browser socket
  // The options of the request's marker (and those its Referer passed on),
  // as getBrowserTarget gave them out; copies do not take them.
  uint8_t optionFlags = 0;
  uint32_t optionNumber = 0;
  // The part of the body that follows the text, read while it is sent on;
  // none when the text holds the whole request. Copies do not take it.
  std::shared_ptr<BodyStream> body;

  // Empty host and path, lengths 0, empty user agent.
  void initialise();
  // Frees what was allocated (host, path, the request text) and returns to
  // the empty state.
  void release();
  // Deep copy of host, path, their lengths, the port and the user agent; the
  // other fields stay as they are. false when an allocation failed.
  bool copyFrom(const REQUEST& o);
  // Sets host or path and its length; false when an allocation failed.
  bool setHost(std::string_view h);
  bool setPath(std::string_view p);
};

}  // namespace qv::proxy
