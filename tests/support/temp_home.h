// Temporary folders for tests: a fresh folder under the system's temporary
// directory, removed again when the test ends, and a home rooted in one.
// Nothing a test does through them reaches the real user's folders.
#pragma once

#include <filesystem>
#include <string>

#include "platform/home.h"

namespace qv::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qvtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

class TempHome : public TempDir {
 public:
  TempHome() : TempDir("qvhome") {}
  Home home() const { return Home::at(dir()); }
};

// Whole-file reads and writes of bytes as they are.
std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace qv::test
