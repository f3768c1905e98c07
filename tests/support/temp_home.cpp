// Temporary homes for tests.
#include "support/temp_home.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace qv::test {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  dir_ = made ? std::filesystem::path(made) : std::filesystem::path(tmpl);
}

TempHome::~TempHome() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace qv::test
