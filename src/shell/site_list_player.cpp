// The site-list player's run: a word of the list at a time, each opened
// when the page before it reported that it loaded.
#include "shell/site_list_player.h"

#include "common/text_search.h"

namespace qv::shell {

std::string siteListUrl(std::string_view word) {
  if (word.empty()) return {};
  std::string url(word);
  if (url.find('/') == std::string::npos) url += '/';
  if (!startsWithNoCase(url, "www.") && !startsWithNoCase(url, "http://")) url = "www." + url;
  return url + kPageLoadOption;
}

SiteListPlayer::SiteListPlayer(Hooks hooks, uint32_t waitSliceMs) : hooks_(std::move(hooks)), waitSliceMs_(waitSliceMs) {}

SiteListPlayer::~SiteListPlayer() { stop(); }

void SiteListPlayer::PlaySiteList() {
  if (running_) {
    event_->set();
    return;
  }
  if (!event_) {
    // Set from the start, so that the first site opens at once.
    event_ = std::make_unique<sync::Event>(true, true);
    if (hooks_.eventMade) hooks_.eventMade(event_.get());
  }
  const std::optional<std::filesystem::path> file = hooks_.chooseList ? hooks_.chooseList() : std::nullopt;
  if (!file) return;
  std::ifstream list(*file);
  if (!list) return;
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (stop_) return;
  running_ = true;
  thread_ = std::thread(&SiteListPlayer::run, this, std::move(list));
}

void SiteListPlayer::stop() {
  stop_ = true;
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (event_) event_->set();
  if (thread_.joinable()) thread_.join();
}

bool SiteListPlayer::pause(uint32_t ms) {
  if (stop_) return false;
  sync::sleep(ms);
  return !stop_;
}

void SiteListPlayer::run(std::ifstream list) {
  while (!stop_) {
    std::string word;
    if (!(list >> word)) word.clear();  // the end of the list: nothing more to open
    for (int i = 0; i < kPageLoadWaits && !stop_; ++i)
      if (event_->wait(waitSliceMs_)) break;
    if (stop_) return;
    const std::string url = siteListUrl(word);
    if (!url.empty()) {
      if (hooks_.openUrl) hooks_.openUrl(url);
      event_->reset();
    }
    if (!pause(kBetweenSitesMs)) return;
  }
}

}  // namespace qv::shell
