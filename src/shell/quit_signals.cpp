/*
 * Carries termination signals into the Qt event loop through a pipe. The constructor publishes the
 * write end before it installs the handlers; OnSignal writes one byte, which wakes the notifier,
 * and ReadPipe emits one signal per byte. The destructor restores the handlers before it closes
 * the pipe.
 */
#include "shell/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace shell {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t writeEnd = -1;

void OnSignal(int number) {
  // write() can change errno, which the interrupted code may be about to read.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (writeEnd >= 0) {
    // A full pipe already holds a request: dropping this one loses nothing.
    [[maybe_unused]] ssize_t n = ::write(writeEnd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  // Non-blocking, so that ReadPipe's loop ends on an empty pipe instead of stalling the UI thread.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  writeEnd = pipe_[1];
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::ReadPipe);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  installed_ = true;
  for (int i = 0; i < 3; ++i)
    if (::sigaction(kSignals[i], &action, &previous_[i]) != 0) installed_ = false;
}

QuitSignals::~QuitSignals() {
  if (notifier_)
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  writeEnd = -1;
  delete notifier_;
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void QuitSignals::ReadPipe() {
  unsigned char bytes[16];
  ssize_t n;
  while ((n = ::read(pipe_[0], bytes, sizeof bytes)) > 0)
    for (ssize_t i = 0; i < n; ++i) emit QuitRequested(bytes[i]);
}

}  // namespace shell
