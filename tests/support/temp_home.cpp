// Temporary folders and whole-file helpers for tests.
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qv::test {

// Gives a test a uniquely named folder for an object's lifetime, and moves whole files to and from
// strings.
TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) std::abort();  // no scratch folder: no safe way to go on
  dir_ = std::filesystem::path(tmpl);
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  // A file that cannot be opened reads the same as an empty one.
  if (!in) return {};
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Keeps only what was really read, should the file have shrunk since tellg.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace qv::test
