// The named pipe's writer thread. Waits are sliced so that a stopping test
// is noticed at once; SIGPIPE is blocked on this thread so that a client
// that goes away makes a write fail instead of ending the test process.
#include "support/fifo_feeder.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include "support/upload_origin.h"

namespace qv::test {
namespace {

constexpr int kSliceMs = 50;
constexpr int kWaitMs = 60000;  // for the client to open the pipe, and for it to take more bytes
constexpr size_t kBlock = 256 * 1024;
constexpr int kPipeSize = 1 << 20;

}  // namespace

FifoFeeder::FifoFeeder(std::filesystem::path path, uint64_t bytes) : path_(std::move(path)), bytes_(bytes) {
  made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  if (made_) writer_ = std::thread([this] { write(); });
}

FifoFeeder::~FifoFeeder() {
  stop_ = true;
  if (writer_.joinable()) writer_.join();
}

void FifoFeeder::finish() {
  if (writer_.joinable()) writer_.join();
}

void FifoFeeder::write() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  // Opening for writing without blocking fails until a reader has it open.
  int fd = -1;
  for (int waited = 0; fd < 0 && !stop_ && waited < kWaitMs; waited += kSliceMs) {
    fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) ::poll(nullptr, 0, kSliceMs);
  }
  if (fd < 0) return;
  ::fcntl(fd, F_SETPIPE_SZ, kPipeSize);  // fewer wake-ups; the default size works too

  std::vector<char> block(kBlock);
  StreamHash hash;
  for (int waited = 0; written_ < bytes_ && !stop_ && waited < kWaitMs;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes_ - written_));
    fillPattern(written_, block.data(), piece);
    const ssize_t n = ::write(fd, block.data(), piece);
    if (n > 0) {
      // A partial write: the rest is made again from the pattern next time.
      hash.update(block.data(), size_t(n));
      written_ += uint64_t(n);
      waited = 0;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;  // the client went away
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, kSliceMs);
    waited += kSliceMs;
  }
  hash_ = hash.value();
  ::close(fd);
}

}  // namespace qv::test
