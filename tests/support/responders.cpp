// Scoped responders for the headless user interface.
#include "support/responders.h"

namespace qv::test {

// The responder holds `this`, so it must be taken out before the recorder dies; the destructor
// does that by putting the previous one back. Nested recorders must therefore end in reverse
// order.
MessageBoxRecorder::MessageBoxRecorder(std::optional<ui::Answer> answer) {
  previous_ = ui::setMessageBoxResponder([this, answer](const ui::MessageBoxRequest& r) -> std::optional<ui::Answer> {
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(r);
    return answer;
  });
}

MessageBoxRecorder::~MessageBoxRecorder() { ui::setMessageBoxResponder(std::move(previous_)); }

std::vector<ui::MessageBoxRequest> MessageBoxRecorder::calls() const {
  std::lock_guard<std::mutex> g(m_);
  return calls_;
}

// Same nesting rule as for the recorder above.
DialogResponderScope::DialogResponderScope(std::function<std::optional<int>(ui::Dialog&)> fn) {
  previous_ = ui::setDialogResponder(std::move(fn));
}

DialogResponderScope::~DialogResponderScope() { ui::setDialogResponder(std::move(previous_)); }

}  // namespace qv::test
