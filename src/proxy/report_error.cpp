// Networking failures are reported through one routine so that each one's
// visibility is decided at the place it happens, by its level.
#include "proxy/report_error.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug.h"
#include "platform/ui.h"

namespace qv::proxy {

void reportError(int level, const char* function, const char* format, ...) {
  if (level == 0) return;
  char text[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  debug::out("%s: %s\n", function, text);
  ui::MessageBoxRequest req;
  req.text = text;
  req.caption = "Error";
  req.buttons = ui::Buttons::Ok;
  req.icon = ui::Icon::Exclamation;
  req.foreground = true;
  ui::messageBox(req);
}

}  // namespace qv::proxy
