// The desktop's clipboard, plain text only. The desktop back end uses the
// desktop's own (Qt's clipboard); the headless one keeps the text in the
// process, so copying and pasting within the program still work and tests
// can read what was copied. Call them on the UI thread.
#pragma once

#include <string>

namespace qv::ui {

// Puts the text on the clipboard; false when the clipboard could not take it.
bool setClipboardText(const std::string& text);
// The clipboard's plain text ("" when it holds none).
std::string clipboardText();

}  // namespace qv::ui
