// Answering the program's questions in the user's place: scoped message-box
// and dialog responders that record what was asked.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ui.h"

namespace qv::test {

// Records every message box; answers with `answer` when given, else lets the
// back end take the default button.
class MessageBoxRecorder {
 public:
  explicit MessageBoxRecorder(std::optional<ui::Answer> answer = std::nullopt);
  ~MessageBoxRecorder();
  std::vector<ui::MessageBoxRequest> calls() const;

 private:
  mutable std::mutex m_;
  std::vector<ui::MessageBoxRequest> calls_;
  ui::MessageBoxResponder previous_;
};

// Lets a test act on a dialog before it closes with the returned button.
class DialogResponderScope {
 public:
  explicit DialogResponderScope(std::function<std::optional<int>(ui::Dialog&)> fn);
  ~DialogResponderScope();

 private:
  ui::DialogResponder previous_;
};

}  // namespace qv::test
