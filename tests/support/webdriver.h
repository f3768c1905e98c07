// Headless Chromium for end-to-end tests, driven through chromedriver and the
// W3C WebDriver HTTP API on loopback. One object owns one chromedriver, one
// browser session with its temporary profile folder, and their clean end:
// the session is always quit and chromedriver always stopped. The browser
// sends every request, loopback included, through the proxy under test.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace qv::test {

inline constexpr char kChromiumPath[] = "/usr/bin/chromium";
inline constexpr char kChromedriverPath[] = "/usr/bin/chromedriver";

// A parsed JSON value: enough of JSON for WebDriver's answers.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  // The member with this name (a null value when absent or not an object).
  const Json& operator[](const std::string& name) const;
  bool isNull() const { return kind == Kind::Null; }
  // Parses a whole document; false (and a null value) when it is malformed.
  static bool parse(const std::string& text, Json& out);
  // The JSON form of a text, with its quotes.
  static std::string quote(const std::string& text);
};

class WebDriver {
 public:
  // Both binaries are installed.
  static bool available();

  // Starts chromedriver on a free loopback port and opens a headless session
  // whose proxy is 127.0.0.1:proxyPort. ok() tells whether that worked.
  explicit WebDriver(int proxyPort, int width = 1024, int height = 768);
  ~WebDriver();  // quits the session, stops chromedriver, removes the profile
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  bool ok() const { return !session_.empty(); }
  // What went wrong last (the WebDriver error and message, or a local failure).
  const std::string& error() const { return error_; }

  // Loads the URL in the current window and waits for the page to load.
  bool navigate(const std::string& url);
  std::string title();
  // The element's reference for a CSS selector, "" when none matches.
  std::string findElement(const std::string& css);
  std::string elementText(const std::string& element);
  // Runs the script (a function body: "return document.title;") with the
  // JSON array of arguments; its result (a null value on failure too).
  Json executeScript(const std::string& script, const std::string& jsonArgs = "[]");
  // A mouse move onto the element (offset from its centre), or to a point of
  // the viewport; the pointer stays there.
  bool moveToElement(const std::string& element, int dx = 0, int dy = 0);
  bool moveToPoint(int x, int y);
  // The viewport as PNG bytes ("" on failure), or written to a file.
  std::string screenshotPng();
  bool saveScreenshot(const std::string& path);
  // Windows of the session (the first one included); -1 on failure.
  int windowHandleCount();

 private:
  // One WebDriver command; the answer's "value" with lastOk_ set, or a null
  // value with error_ set when the command failed.
  Json command(const std::string& method, const std::string& path, const std::string& body = "");
  bool pointerMove(const std::string& origin, int x, int y);
  void quit();

  int driverPort_ = 0;
  std::unique_ptr<ChildProcess> driver_;
  TempDir profile_{"qvchromium"};
  TempDir logs_{"qvchromedriver"};
  std::string session_;
  std::string error_;
  bool lastOk_ = false;  // the last command succeeded
};

}  // namespace qv::test
