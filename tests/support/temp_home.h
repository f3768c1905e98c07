// A fresh temporary home for one test: a folder under the system's temporary
// directory, removed again when the test ends. Nothing a test does through
// it reaches the real user's folders.
#pragma once

#include <filesystem>

#include "platform/home.h"

namespace qv::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  Home home() const { return Home::at(dir_); }

 private:
  std::filesystem::path dir_;
};

}  // namespace qv::test
