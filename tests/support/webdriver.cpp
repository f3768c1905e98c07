// The WebDriver client: a one-request-per-connection HTTP/1.1 client on
// loopback, a small JSON reader and writer, base64 for screenshots, and the
// start and end of chromedriver and its headless session.
#include "support/webdriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/ports.h"

namespace qv::test {
namespace {

// Drives a headless browser through chromedriver for tests. The constructor starts the driver,
// waits until it reports ready and opens a session, whose id becomes part of the path of later
// commands. Each command passes through command(), which sends one HTTP request, parses the JSON
// answer and hands back its "value" member. Failures are not thrown: they leave a message in
// error_ and lastOk_ false, and the caller gets an empty result. The destructor ends the session
// first and the driver after it.
constexpr int kHttpMs = 60000;          // the longest one WebDriver command may take (real time)
constexpr int kDriverStartMs = 20000;   // chromedriver answering /status
// The member name that carries an element's reference, read from the answer in findElement and
// sent back in moveToElement.
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

// ---- JSON -----------------------------------------------------------------

class JsonReader {
 public:
  // Keeps a reference, so the text must outlive the reader.
  explicit JsonReader(const std::string& s) : s_(s) {}
  bool document(Json& out) {
    if (!value(out, 0)) return false;
    space();
    // Anything but white space after the value makes the whole text invalid.
    return p_ == s_.size();
  }

 private:
  void space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r' || s_[p_] == '\n')) ++p_;
  }
  bool literal(const char* word) {
    size_t n = std::strlen(word);
    // Near the end of the text compare sees a shorter piece, which is simply unequal, so no length
    // check is needed.
    if (s_.compare(p_, n, word) != 0) return false;
    p_ += n;
    return true;
  }
  // Splits the code point into groups of six bits from the low end, with the length marked in the
  // first byte: 0x20AC becomes E2 82 AC.
  static void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(unsigned& v) {
    // One check covers all four digits read below.
    if (p_ + 4 > s_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool string(std::string& out) {
    if (p_ >= s_.size() || s_[p_] != '"') return false;
    ++p_;
    while (p_ < s_.size()) {
      char c = s_[p_++];
      if (c == '"') return true;
      // Bytes outside escapes are copied as they are, so UTF-8 text passes through unchanged.
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(p_, 2, "\\u") == 0) {
            p_ += 2;
            unsigned low = 0;
            if (!hex4(low)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8(out, cp);
          break;
        }
        default: out += e; break;  // \" \\ \/
      }
    }
    return false;
  }
  bool value(Json& out, int depth) {
    // Bounds the recursion, so deeply nested input fails instead of using up the stack.
    if (depth > 64) return false;
    space();
    if (p_ >= s_.size()) return false;
    const char c = s_[p_];
    if (c == '{') {
      out.kind = Json::Kind::Object;
      ++p_;
      space();
      // The empty object is settled here because the loop insists on a member after "{" and after
      // each comma; so a trailing comma is an error. Arrays work the same way.
      if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
      for (;;) {
        space();
        std::string name;
        if (!string(name)) return false;
        space();
        if (p_ >= s_.size() || s_[p_++] != ':') return false;
        // Parses straight into the member's place in the map, so no subtree is copied.
        if (!value(out.fields[name], depth + 1)) return false;
        space();
        if (p_ >= s_.size()) return false;
        if (s_[p_] == ',') { ++p_; continue; }
        if (s_[p_] == '}') return ++p_, true;
        return false;
      }
    }
    if (c == '[') {
      out.kind = Json::Kind::Array;
      ++p_;
      space();
      if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
      for (;;) {
        out.items.emplace_back();
        if (!value(out.items.back(), depth + 1)) return false;
        space();
        if (p_ >= s_.size()) return false;
        if (s_[p_] == ',') { ++p_; continue; }
        if (s_[p_] == ']') return ++p_, true;
        return false;
      }
    }
    if (c == '"') {
      out.kind = Json::Kind::String;
      return string(out.text);
    }
    if (literal("true")) return out.kind = Json::Kind::Bool, out.boolean = true, true;
    if (literal("false")) return out.kind = Json::Kind::Bool, out.boolean = false, true;
    if (literal("null")) return out.kind = Json::Kind::Null, true;
    char* end = nullptr;
    // The string's closing NUL stops strtod at the end of the text. If it consumed nothing, this
    // is no value at all, which is also how a stray "]" or "," is refused.
    out.number = std::strtod(s_.c_str() + p_, &end);
    if (end == s_.c_str() + p_) return false;
    out.kind = Json::Kind::Number;
    p_ = static_cast<size_t>(end - s_.c_str());
    return true;
  }

  const std::string& s_;
  size_t p_ = 0;
};

// Gathers six bits per character and gives out a byte whenever eight are there. "TW" makes 12
// bits, 0x4D6: the upper eight are 'M' (0x4D) and four wait for the next character. Bits left over
// at the end are dropped.
std::string base64Decode(const std::string& in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = val(c);
    if (v < 0) continue;  // padding and line breaks
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // acc is never cleared: the mask hides bits already given out, and they are shifted off the
      // top in time.
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// ---- HTTP on loopback ---------------------------------------------------------

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

// p stands at the start of a size line in each round. In "5\r\nhello\r\n0\r\n\r\n" eol is 1 and n
// is 5, so the data starts at 3 and the next size line at 1 + 2 + 5 + 2 = 10. A body that was cut
// off yields the part that came.
std::string dechunk(const std::string& body) {
  std::string out;
  size_t p = 0;
  while (p < body.size()) {
    size_t eol = body.find("\r\n", p);
    if (eol == std::string::npos) break;
    // strtoul stops at the first character that is no hex digit, so the CR or a chunk extension
    // ends the number.
    unsigned long n = std::strtoul(body.c_str() + p, nullptr, 16);
    if (n == 0) break;
    out.append(body, eol + 2, n);
    p = eol + 2 + n + 2;
  }
  return out;
}

// Returns status 0 when the connection, the sending or the answer's head fails. waitMs limits only
// the wait for the answer, counted from when the request is fully sent.
HttpAnswer http(int port, const std::string& method, const std::string& path, const std::string& body, int waitMs) {
  HttpAnswer a;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return a;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return a;
  }
  // "Connection: close" asks the server to end the stream after its answer, which marks the end of
  // one that has no Content-Length.
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\n";
  if (method == "POST") req += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  size_t sent = 0;
  while (sent < req.size()) {
    // send may take only part of the request, so the rest is offered again from where it stopped.
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return a;
    }
    sent += static_cast<size_t>(n);
  }
  std::string in;
  char buf[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // Done once the whole body is there (the server may keep the socket).
    size_t head = in.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::string headers = in.substr(0, head);
      // Header names may come in any case, so they are searched in a lower-case copy.
      for (auto& ch : headers) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t cl = headers.find("content-length:");
      // 15 is the length of "content-length:", and strtoul skips the space behind it. The 4 is the
      // blank line's CRLF CRLF, so only body bytes are compared with the stated length.
      if (cl != std::string::npos && in.size() - head - 4 >= std::strtoul(headers.c_str() + cl + 15, nullptr, 10)) break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // Waits at most a second at a time and then works out the time left again, so the deadline
    // holds however often poll returns.
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t head = in.find("\r\n\r\n");
  // rfind with position 0 tests only the beginning of the text.
  if (in.rfind("HTTP/1.", 0) != 0 || head == std::string::npos) return a;
  // "HTTP/1.1 " is nine characters long, so the status digits start at index 9.
  a.status = std::atoi(in.c_str() + 9);
  a.body = in.substr(head + 4);
  std::string headers = in.substr(0, head);
  for (auto& ch : headers) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (headers.find("transfer-encoding: chunked") != std::string::npos) a.body = dechunk(a.body);
  return a;
}

}  // namespace

// ---- Json -------------------------------------------------------------------

const Json& Json::operator[](const std::string& name) const {
  // One shared empty value stands for whatever is missing, so j["value"]["error"] can be chained
  // without checks. A found member is returned by reference and lives only as long as the object
  // it came from.
  static const Json kNull;
  auto it = fields.find(name);
  return kind == Kind::Object && it != fields.end() ? it->second : kNull;
}

// Clears out before reading and again after a failure, so a caller never sees half a document.
// text must not be a string inside out, since it would be cleared before it is read.
bool Json::parse(const std::string& text, Json& out) {
  out = Json();
  JsonReader r(text);
  if (r.document(out)) return true;
  out = Json();
  return false;
}

std::string Json::quote(const std::string& text) {
  std::string out = "\"";
  // unsigned char matters: as negative chars, UTF-8 bytes from 0x80 up would pass for control
  // characters below.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// ---- the driver and its session ---------------------------------------------

bool WebDriver::available() {
  // Both files must be executable for this user; otherwise the constructor gives up before it
  // starts anything.
  return ::access(kChromiumPath, X_OK) == 0 && ::access(kChromedriverPath, X_OK) == 0;
}

WebDriver::WebDriver(int proxyPort, int width, int height) {
  if (!available()) {
    error_ = "chromium or chromedriver is not installed";
    return;
  }
  // Chosen before the start because the driver is told its port on the command line.
  driverPort_ = freePort();
  driver_ = std::make_unique<ChildProcess>(
      // Its log (and the browser's) goes to a file, so that no pipe fills up.
      std::vector<std::string>{kChromedriverPath, "--port=" + std::to_string(driverPort_), "--log-level=WARNING",
                               "--log-path=" + (logs_.dir() / "chromedriver.log").string()});
  if (!driver_->started()) {
    error_ = "chromedriver did not start";
    return;
  }
  bool ready = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDriverStartMs);
  // Until the driver listens, a connection is refused at once and http returns status 0; the short
  // sleep keeps these tries from spinning.
  while (!ready && std::chrono::steady_clock::now() < end) {
    HttpAnswer a = http(driverPort_, "GET", "/status", "", 2000);
    Json j;
    ready = a.status == 200 && Json::parse(a.body, j) && j["value"]["ready"].boolean;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ready) {
    error_ = "chromedriver did not answer on port " + std::to_string(driverPort_);
    return;
  }
  // The network switches make the proxy the only way out. Chromium normally skips a proxy for
  // loopback addresses, and "<-loopback>" takes that exception away. The resolver rule makes every
  // other host name fail inside the browser, so a request that went around the proxy would not get
  // through.
  const std::vector<std::string> args = {
      "--headless=new",
      "--no-sandbox",
      "--proxy-server=http://127.0.0.1:" + std::to_string(proxyPort),
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost",
      "--proxy-bypass-list=<-loopback>",
      "--user-data-dir=" + profile_.dir().string(),
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      "--disable-dev-shm-usage",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      // Windows a page opens are the proxy's to stop: the browser's own
      // blocker would hide whether the proxy's filter works.
      "--disable-popup-blocking",
  };
  std::string list;
  // Each switch is quoted as a JSON string, so a path or other text in it cannot break the
  // capabilities below.
  for (const auto& a : args) list += (list.empty() ? "" : ",") + Json::quote(a);
  const std::string caps = std::string("{\"capabilities\":{\"alwaysMatch\":{\"browserName\":\"chrome\",") +
                           "\"goog:chromeOptions\":{\"binary\":" + Json::quote(kChromiumPath) + ",\"args\":[" + list +
                           "]}}}}";
  Json v = command("POST", "/session", caps);
  session_ = v["sessionId"].text;
  // A message already set by command() says more, so it is kept.
  if (session_.empty() && error_.empty()) error_ = "no session id in the answer";
}

// The session is ended while the driver can still answer, since it is the driver that closes the
// browser. Then the driver is asked to shut down, and gets SIGTERM if the first wait returns a
// negative result. driver_ is null when the constructor gave up early.
WebDriver::~WebDriver() {
  quit();
  if (driver_ && driver_->started()) {
    http(driverPort_, "GET", "/shutdown", "", 5000);
    if (driver_->wait(10000) < 0) driver_->signal(SIGTERM);
    driver_->wait(10000);
  }
}

void WebDriver::quit() {
  if (session_.empty()) return;
  command("DELETE", "/session/" + session_);
  // Cleared whatever the answer was, so a second call, such as the destructor's after an explicit
  // quit(), does nothing.
  session_.clear();
}

// lastOk_ is true only after status 200 with a body that parses, and it always tells of the latest
// command. An error answer's "error" and "message" members go into error_, behind the method and
// path.
Json WebDriver::command(const std::string& method, const std::string& path, const std::string& body) {
  HttpAnswer a = http(driverPort_, method, path, body, kHttpMs);
  Json j;
  lastOk_ = false;
  if (a.status == 0 || !Json::parse(a.body, j)) {
    error_ = method + " " + path + ": no answer from chromedriver";
    return Json();
  }
  if (a.status != 200) {
    error_ = method + " " + path + ": " + j["value"]["error"].text + ": " + j["value"]["message"].text;
    return Json();
  }
  lastOk_ = true;
  // Copied out, since j ends with this call.
  return j["value"];
}

bool WebDriver::navigate(const std::string& url) {
  if (!ok()) return false;
  command("POST", "/session/" + session_ + "/url", "{\"url\":" + Json::quote(url) + "}");
  // A successful navigation answers with a null value, so only lastOk_ can tell it from a failure.
  return lastOk_;
}

std::string WebDriver::title() {
  return ok() ? command("GET", "/session/" + session_ + "/title").text : std::string();
}

std::string WebDriver::findElement(const std::string& css) {
  if (!ok()) return "";
  // A failed command yields an empty Json, and looking up the key in it gives an empty text, so no
  // match and an error both return "".
  return command("POST", "/session/" + session_ + "/element",
                 "{\"using\":\"css selector\",\"value\":" + Json::quote(css) + "}")[kElementKey]
      .text;
}

std::string WebDriver::elementText(const std::string& element) {
  return ok() ? command("GET", "/session/" + session_ + "/element/" + element + "/text").text : std::string();
}

// The script is quoted here, but jsonArgs goes in as it stands and must already be the text of a
// JSON array, such as [] or [1,"a"]. A script must use return to hand back a value.
Json WebDriver::executeScript(const std::string& script, const std::string& jsonArgs) {
  if (!ok()) return Json();
  return command("POST", "/session/" + session_ + "/execute/sync",
                 "{\"script\":" + Json::quote(script) + ",\"args\":" + jsonArgs + "}");
}

// origin is inserted as raw JSON: either the string "viewport" with its quotes or an element
// object. The duration of 0 makes the pointer jump without a path in between.
bool WebDriver::pointerMove(const std::string& origin, int x, int y) {
  if (!ok()) return false;
  const std::string body =
      "{\"actions\":[{\"type\":\"pointer\",\"id\":\"mouse\",\"parameters\":{\"pointerType\":\"mouse\"},"
      "\"actions\":[{\"type\":\"pointerMove\",\"duration\":0,\"origin\":" +
      origin + ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}]}]}";
  command("POST", "/session/" + session_ + "/actions", body);
  return lastOk_;
}

// With an element as origin, WebDriver counts dx and dy from the centre of its visible part, so 0,
// 0 points at the middle.
bool WebDriver::moveToElement(const std::string& element, int dx, int dy) {
  return pointerMove("{" + Json::quote(kElementKey) + ":" + Json::quote(element) + "}", dx, dy);
}

// The inner quotes belong to the JSON; x and y count from the viewport's top left corner.
bool WebDriver::moveToPoint(int x, int y) { return pointerMove("\"viewport\"", x, y); }

std::string WebDriver::screenshotPng() {
  if (!ok()) return "";
  return base64Decode(command("GET", "/session/" + session_ + "/screenshot").text);
}

bool WebDriver::saveScreenshot(const std::string& path) {
  std::string png = screenshotPng();
  // Returns before the file is opened, so a failed screenshot leaves an existing file at this path
  // alone.
  if (png.empty()) return false;
  std::ofstream f(path, std::ios::binary);
  f.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(f);
}

int WebDriver::windowHandleCount() {
  if (!ok()) return -1;
  Json v = command("GET", "/session/" + session_ + "/window/handles");
  // Anything but an array gives -1, so a failed command is not mistaken for a browser without
  // windows.
  return v.kind == Json::Kind::Array ? static_cast<int>(v.items.size()) : -1;
}

}  // namespace qv::test
