// handleCommand and its eight rows, tried in order; every answer is stored
// as a whole HTTP/1.0 response in a new entry under the request's key, with
// its reader already open, so the connection loop sends it like any other.
#include "control/command_interface.h"

#include <climits>
#include <cstdlib>

#include "common/fixed_text.h"
#include "common/string_format.h"
#include "common/text_search.h"
#include "common/url_decode.h"
#include "filter/default_ad_list.h"
#include "filter/gif_writer.h"
#include "filter/placeholder.h"
#include "proxy/request.h"
#include "settings/settings.h"
#include "store/resource_store.h"

namespace qv::control {
namespace {

constexpr char kReconfigurePrefix[] = "?requires-authentication";
constexpr char kPicturePrefix[] = "AD=";
constexpr char kRedirectPrefix[] = "REDIR=";
constexpr char kIgnoreWord[] = "YahooIgnore=";
constexpr char kCommandPrefix[] = "CMD=";

constexpr char kReconfigureAnswer[] =
    "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nContent-type: text/html\r\n\r\n<html><body>Please wait while Quorvanta "
    "reconfigures...</body></html>";
constexpr char kPictureHeader[] = "HTTP/1.0 200 OK\r\nContent-type: image/gif\r\nPragma: no-cache\r\n\r\n";
constexpr char kRedirectFormat[] = "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: %s\r\n\r\n";
constexpr char kFerretRedirectStart[] = "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: http://";
constexpr char kFerretRedirectEnd[] = "/?_qvopt_%u_s_\r\nPragma: no-cache\r\n\r\n";
constexpr char kFerretInvalidPage[] =
    "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n<html><body>Invalid Ferret "
    "Request.</body></html>";
constexpr char kIgnoreAnswer[] = "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: file://YI.gif\r\n\r\n";
constexpr char kCommandAnswer[] =
    "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: file://c|/qvad.gif\r\n\r\n";

// Placeholder pictures.
constexpr char kWidthMark[] = "!X!";
constexpr char kHeightMark[] = "!Y!";
constexpr char kMapSuffix[] = "&map";
constexpr char kStaticAdPrefix[] = "StaticAd";
constexpr char kOutOfRangeLabel[] = "[AD]";
constexpr int kDefaultSide = 40;
constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 480;
constexpr size_t kSizeDigitsMin = 1;
constexpr size_t kSizeDigitsMax = 6;

// The ignore-list command.
constexpr char kPrefetchWord[] = "Prefetch=";
constexpr char kProfileScheme[] = "http://";

constexpr char kHostnameWord[] = "hostname=";
constexpr char kWebSchemes[][9] = {"http://", "https://"};
// The answer to a command that changes something but came without the key.
constexpr char kRefusedAnswer[] =
    "HTTP/1.0 403 Forbidden\r\nContent-type: text/plain\r\nPragma: no-cache\r\n\r\n"
    "Quorvanta takes this command only from its own pages.\r\n";

// The decimal number at the start of a text, as atoi reads it, from at most
// kLiveTraceNumberMax characters and kept within 32 bits.
int32_t leadingNumber(std::string_view text) {
  char digits[kLiveTraceNumberMax + 1] = {};
  copyText(digits, text.substr(0, kLiveTraceNumberMax));
  long v = std::strtol(digits, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The text up to `delimiter` (or the end); `rest` moves past the delimiter.
std::string_view takeUntil(std::string_view& rest, char delimiter) {
  size_t at = rest.find(delimiter);
  std::string_view piece = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return piece;
}

int roundUpTo4(int v) { return (v + 3) / 4 * 4; }

}  // namespace

// One stored answer: the entry and its reader, the appended text, and at the
// end the finished entry with its writer closed.
class CommandInterface::Answer {
 public:
  Answer(store::ResourceStore& store, std::string_view key, net::Socket s, const store::ClientHeaders& ch,
         proxy::REQUEST& copy)
      : store_(store), key_(key), socket_(s), clientHeaders_(ch), copy_(copy) {}
  ~Answer() { close(); }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // Creates the entry and opens the reader into the request copy; false when
  // the store has no room (the answer then stays undelivered).
  bool open() {
    writer_ = store_.openEntry(key_, store::HANDLE_WRITER, 0, 0, &clientHeaders_, nullptr, socket_, &index_, 0,
                               kCommandHops);
    if (writer_ < 0) return false;
    copy_.handle = store_.openEntry(key_, store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &index_, 0, 0);
    return true;
  }
  void write(std::string_view text) {
    if (writer_ < 0) return;
    int32_t written = 0;
    store_.writeData(writer_, text.data(), static_cast<int32_t>(text.size()), &written, nullptr, nullptr);
  }
  // open and write in one.
  void answer(std::string_view text) {
    if (open()) write(text);
  }
  int writer() const { return writer_; }
  void close() {
    if (writer_ < 0) return;
    store_.finishEntry(writer_, nullptr);
    store_.closeHandle(writer_);
    writer_ = -1;
  }

 private:
  store::ResourceStore& store_;
  std::string_view key_;
  net::Socket socket_;
  const store::ClientHeaders& clientHeaders_;
  proxy::REQUEST& copy_;
  int writer_ = -1;
  int index_ = -1;
};

CommandInterface::CommandInterface(settings::Settings& settings, store::ResourceStore& store,
                                   filter::PlaceholderGenerator& placeholders, CommandHooks hooks)
    : settings_(settings), store_(store), placeholders_(placeholders), hooks_(std::move(hooks)) {}

int CommandInterface::handleCommand(proxy::REQUEST*& request, std::string_view key, net::Socket s,
                                    proxy::REQUEST& copy, const store::ClientHeaders& clientHeaders,
                                    uint8_t optionFlags, uint32_t optionNumber) {
  if (!request) return 0;
  const std::string_view host = request->host.view();
  const bool vendor = host == filter::kVendorHost;
  const bool pseudo = findNoCase(host, kPseudoHost) != npos;
  // Every command is on one of these hosts or carries one of these options:
  // any other request (nearly all) is passed at once, inside the store's
  // hold that every transfer waits on.
  if (!vendor && !pseudo && !(optionFlags & (proxy::OPT_F | proxy::OPT_S | proxy::OPT_C))) return 0;
  // The key is no part of what a command says; without it, a command that
  // changes something is refused (a page of any site can make the browser
  // ask for these addresses).
  std::string keyless(request->path.view());
  const bool keyed = key_.take(keyless);
  const std::string_view path = keyless;

  Answer answer(store_, key, s, clientHeaders, copy);
  std::string reconfigureValue;
  bool reconfiguring = false;
  if (vendor && path.starts_with(kReconfigurePrefix)) {
    if (!keyed) {
      answer.answer(kRefusedAnswer);
    } else {
      std::string_view rest = path.substr(sizeof kReconfigurePrefix - 1);
      size_t eq = rest.find('=');
      if (eq != std::string_view::npos) reconfigureValue = rest.substr(eq + 1, kReconfigureValueMax);
      reconfiguring = true;
      answer.answer(kReconfigureAnswer);
    }
  } else if (vendor && startsWithNoCase(path, kPicturePrefix)) {
    placeholderPicture(answer, path);
  } else if (vendor && startsWithNoCase(path, kRedirectPrefix)) {
    std::string text;
    const std::string_view target = path.substr(sizeof kRedirectPrefix - 1);
    appendFormat(text, kRedirectFormat, std::string(target).c_str());
    answer.answer(text);
  } else if (optionFlags & proxy::OPT_F) {
    if (!keyed) {
      answer.answer(kRefusedAnswer);
    } else {
      // The crawl starts at the address without the key, which is the
      // program's and goes to no site.
      request->setPath(keyless);
      if (hooks_.startFerret) hooks_.startFerret(*request, clientHeaders, request->host.view(), optionNumber);
      std::string text = std::string(kFerretRedirectStart) + kFerretHost;
      appendFormat(text, kFerretRedirectEnd, optionNumber);
      answer.answer(text);
    }
  } else if (optionFlags & (proxy::OPT_S | proxy::OPT_C)) {
    const int mode = (optionFlags & proxy::OPT_S) ? 0 : 1;
    std::string page = hooks_.ferretPage ? hooks_.ferretPage(optionNumber, mode) : std::string();
    answer.answer(page.empty() ? std::string_view(kFerretInvalidPage) : std::string_view(page));
  } else if (pseudo && findNoCase(path, kIgnoreWord) != npos) {
    if (keyed) ignoreListCommand(path);
    answer.answer(keyed ? kIgnoreAnswer : kRefusedAnswer);
  } else if (pseudo && startsWithNoCase(path, kCommandPrefix)) {
    // A command naming a host runs a network tool on it; the others only
    // note what a page reported (its frames loaded, the live trace).
    const bool runsTool = findNoCase(path, kHostnameWord) != npos;
    if (keyed || !runsTool) programCommand(path);
    answer.answer(keyed || !runsTool ? kCommandAnswer : kRefusedAnswer);
  } else {
    return 0;
  }
  answer.close();
  delete request;
  request = nullptr;
  store_.unlock();
  if (reconfiguring) reconfigure(reconfigureValue);
  return 1;
}

// ---- reconfigure ------------------------------------------------------------

void CommandInterface::reconfigure(std::string_view value) {
  if (hooks_.setProxyActive) hooks_.setProxyActive(false);
  settings_.rec.Disabled = 1;
  settings_.SaveSettings();
  // The value goes to the browser's command line: only a Web address may,
  // so that no request can hand the browser an option of its own.
  bool webAddress = false;
  for (const char* scheme : kWebSchemes) webAddress = webAddress || startsWithNoCase(value, scheme);
  if (webAddress && hooks_.openUrl) hooks_.openUrl(value);
}

// ---- placeholder pictures ---------------------------------------------------

void CommandInterface::placeholderPicture(Answer& answer, std::string_view path) {
  const bool map = path.size() >= sizeof kMapSuffix - 1 &&
                   equalsNoCase(path.substr(path.size() - (sizeof kMapSuffix - 1)), kMapSuffix);
  const size_t x = findNoCase(path, kWidthMark);
  const size_t y = findNoCase(path, kHeightMark);
  // The width must stand between the two marks: otherwise no answer at all.
  if (x == npos || y == npos || y < x + (sizeof kWidthMark - 1) + kSizeDigitsMin ||
      y > x + (sizeof kWidthMark - 1) + kSizeDigitsMax)
    return;
  const size_t labelStart = sizeof kPicturePrefix - 1;
  const size_t labelEnd = path.find(kWidthMark, labelStart);
  const std::string_view rawLabel = path.substr(labelStart, labelEnd == npos ? npos : labelEnd - labelStart);

  if (!answer.open()) return;
  answer.write(kPictureHeader);
  int width = kDefaultSide, height = kDefaultSide;
  std::string label;
  if (!startsWithNoCase(rawLabel, kStaticAdPrefix)) {
    label = urlDecode(rawLabel);
    width = leadingNumber(path.substr(x + sizeof kWidthMark - 1));
    height = leadingNumber(path.substr(y + sizeof kHeightMark - 1));
    if (width < 1 || height < 1 || width > kMaxWidth || height > kMaxHeight) {
      width = height = kDefaultSide;
      label = kOutOfRangeLabel;
    }
  }
  placeholders_.drawPlaceholder(filter::entrySink(store_, answer.writer()), roundUpTo4(width), roundUpTo4(height),
                                label, map);
}

// ---- the message-board ignore list ------------------------------------------

void CommandInterface::ignoreListCommand(std::string_view path) {
  std::string page;
  const size_t prefetch = findNoCase(path, kPrefetchWord);
  if (prefetch != npos) {
    const size_t start = prefetch + sizeof kPrefetchWord - 1;
    const size_t lastAmp = path.rfind('&');
    if (lastAmp != std::string_view::npos && lastAmp > start) page = urlDecode(path.substr(start, lastAmp - start));
  }
  const std::string_view user = path.substr(findNoCase(path, kIgnoreWord) + sizeof kIgnoreWord - 1);
  if (hooks_.isIgnored && hooks_.isIgnored(user)) {
    if (hooks_.unignoreUser) hooks_.unignoreUser(user);
    const bool empty = hooks_.ignoreListEmpty ? hooks_.ignoreListEmpty() : true;
    if (empty && hooks_.notifyToolbar) hooks_.notifyToolbar(MSG_IGNORE_LIST_EMPTIED, IDB_IGNORE_LIST);
    return;
  }
  const std::string address = std::string(kProfileScheme) + filter::kProfileHost + "/" + std::string(user) + "/";
  if (hooks_.ignoreFromLink) hooks_.ignoreFromLink(address, page);
  if (hooks_.notifyToolbar) hooks_.notifyToolbar(MSG_IGNORE_LIST_FILLED, IDB_IGNORE_LIST);
}

// ---- program commands -------------------------------------------------------

void CommandInterface::programCommand(std::string_view path) {
  const std::string_view args = path.substr(sizeof kCommandPrefix - 1);
  const char letter = args.empty() ? '\0' : args.front();
  const size_t hostname = findNoCase(path, kHostnameWord);
  if (hostname != npos) {
    {
      std::lock_guard<std::mutex> g(textLock_);
      copyText(toolsHost_, path.substr(hostname + sizeof kHostnameWord - 1));
    }
    const uint32_t command = letter == 'p'   ? IDM_PING
                             : letter == 't' ? IDM_TRACEROUTE
                             : letter == 'r' ? IDM_DOMAIN_REGISTRATION
                                             : 0;
    if (command && hooks_.resourceBarCommand) hooks_.resourceBarCommand(command);
    return;
  }
  switch (letter) {
    case 'd':
      liveTrace(args.substr(1));
      break;
    case 'l': {
      std::lock_guard<std::mutex> g(textLock_);
      liveText_[0][0] = '\0';
      liveText_[1][0] = '\0';
      break;
    }
    case 'o':
      frameLoaded(args.substr(1));
      break;
    case 'n':
      pageLoaded();
      break;
    default:
      break;
  }
}

// "d" number "&" number "|" first text "|" second text "|": the first text
// counts only when the second number is 0.
void CommandInterface::liveTrace(std::string_view rest) {
  const int32_t first = leadingNumber(takeUntil(rest, '&'));
  const int32_t second = leadingNumber(takeUntil(rest, '|'));
  const std::string_view text1 = takeUntil(rest, '|');
  const std::string_view text2 = takeUntil(rest, '|');
  {
    std::lock_guard<std::mutex> g(textLock_);
    if (second == 0) copyText(liveText_[0], text1);
    copyText(liveText_[1], text2);
  }
  liveNumber_[0] = first;
  liveNumber_[1] = second;
}

// "o" page number "=" frame count: the page has loaded once all its frames
// have said so. Commands run inside `csRMD`, so the counts change one at a time.
void CommandInterface::frameLoaded(std::string_view rest) {
  takeUntil(rest, '=');
  if (expectedFrames_ == -1) {
    expectedFrames_ = leadingNumber(rest);
    receivedFrames_ = 1;
  } else {
    receivedFrames_ += 1;
  }
  if (receivedFrames_ >= expectedFrames_) {
    expectedFrames_ = -1;
    receivedFrames_ = 0;
    pageLoaded();
  }
}

void CommandInterface::pageLoaded() {
  if (sync::Event* e = pageLoaded_.load()) e->set();
}

std::string CommandInterface::toolsTargetHost() const {
  std::lock_guard<std::mutex> g(textLock_);
  return std::string(textOf(toolsHost_));
}

std::string CommandInterface::liveTraceText(int which) const {
  std::lock_guard<std::mutex> g(textLock_);
  return std::string(textOf(liveText_[which == 0 ? 0 : 1]));
}

}  // namespace qv::control
