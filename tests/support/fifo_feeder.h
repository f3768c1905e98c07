// An upload of any size for a client that reads it from a file (curl -T
// FILE) without the test holding or storing it: a named pipe in the test's
// folder, and a thread that waits (bounded) for the client to open it, then
// writes the first n bytes of the upload pattern (fillPattern) as fast as
// they are taken, hashing what it wrote, and closes it. A client that goes
// away ends the writing; the destructor stops and joins the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace qv::test {

class FifoFeeder {
 public:
  FifoFeeder(std::filesystem::path path, uint64_t bytes);
  ~FifoFeeder();
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

  bool ok() const { return made_; }  // the pipe could be made
  const std::filesystem::path& path() const { return path_; }
  // Waits for the writer to end (the client has everything, went away, or
  // never came within a minute); afterwards written() and hash() hold.
  void finish();
  uint64_t written() const { return written_; }
  uint64_t hash() const { return hash_; }  // StreamHash::value() of what was written

 private:
  void write();

  std::filesystem::path path_;
  uint64_t bytes_;
  bool made_ = false;
  std::atomic<bool> stop_{false};
  uint64_t written_ = 0;
  uint64_t hash_ = 0;
  std::thread writer_;
};

}  // namespace qv::test
