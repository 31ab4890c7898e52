#include "stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ndcli {

namespace {

volatile sig_atomic_t g_received = 0;
int g_write = -1;

void OnStop(int signal) {
  int saved = errno;
  g_received = signal;
  const char byte = 1;
  // Async-signal-safe; a full pipe already holds a wake-up.
  [[maybe_unused]] ssize_t n = write(g_write, &byte, 1);
  errno = saved;
}

void SetAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

StopSignal::StopSignal() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  m_nRead = fds[0];
  g_write = fds[1];
  SetAction(OnStop);
  // The module's threads must never take the signal (a thread parked in a
  // wait may run the handler late, or never); they inherit this mask.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &m_Previous);
}

StopSignal::~StopSignal() {
  SetAction(SIG_DFL);
  pthread_sigmask(SIG_SETMASK, &m_Previous, nullptr);
  close(g_write);
  close(m_nRead);
  g_write = -1;
}

int StopSignal::received() { return g_received; }

}  // namespace ndcli
