// Console control events: the system runs the handler on a thread of its
// own, which records the event and sets the wake event the main thread
// waits on.
#include "stop_signal.h"

#include "address_changes.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

namespace ndcli {

namespace {

// The system ends the process as soon as the handler returns from these,
// and gives it about five seconds; the handler holds the process for the
// main thread's shutdown within that.
constexpr DWORD kEndingBound = 4500;

// The control event that arrived, plus one; 0 for none.
std::atomic<DWORD> g_received{0};

// Created once and never closed: the handler's thread may still be between
// its wake-up and its return when the StopSignal is gone.
struct Events {
  HANDLE wake;      // auto-reset: one wake-up ends one Wait
  HANDLE finished;  // manual-reset: the main thread has shut down
};

const Events& TheEvents() {
  static const Events events{CreateEventW(nullptr, FALSE, FALSE, nullptr),
                             CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  return events;
}

// -1 until the command's shutdown began: a second request is one more first.
std::atomic<int> g_secondStatus{-1};

[[noreturn]] void EndAtOnce() {
  const char line[] =
      "netdetect: second Ctrl-C: ending at once, without waiting for the probe under way or unloading the module\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
  // Not ExitProcess: the main thread may hold the loader lock in the
  // module's unloading, which ExitProcess would wait for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(g_secondStatus.load()));
  for (;;) Sleep(INFINITE);
}

BOOL WINAPI OnControl(DWORD type) {
  DWORD none = 0;
  const bool first = g_received.compare_exchange_strong(none, type + 1);
  const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
  if (!first && interrupt && g_secondStatus.load() >= 0) EndAtOnce();
  SetEvent(TheEvents().wake);
  if (interrupt) return TRUE;
  WaitForSingleObject(TheEvents().finished, kEndingBound);
  return TRUE;
}

}  // namespace

StopSignal::StopSignal() {
  const Events& events = TheEvents();
  if (events.wake == nullptr || events.finished == nullptr) {
    throw std::runtime_error("cannot make an event: error " + std::to_string(GetLastError()));
  }
  ResetEvent(events.finished);
  // A process started in a group of its own ignores Ctrl-C until it asks
  // for it again; like a signal handler on Linux, the command always takes it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!SetConsoleCtrlHandler(OnControl, TRUE)) {
    throw std::runtime_error("cannot handle console control events: error " + std::to_string(GetLastError()));
  }
}

StopSignal::~StopSignal() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  SetEvent(TheEvents().finished);
  g_secondStatus = -1;
}

void StopSignal::EndAtSecondRequest(int status) { g_secondStatus = status; }

void StopSignal::Wake() { SetEvent(TheEvents().wake); }

void StopSignal::Wait(std::chrono::milliseconds timeout, const AddressChanges* changes) {
  HANDLE handles[2] = {TheEvents().wake, nullptr};
  DWORD count = 1;
  if (changes != nullptr && changes->Available()) {
    handles[count++] = reinterpret_cast<HANDLE>(changes->Waitable());
  }
  const DWORD ms = timeout == kForever ? INFINITE : static_cast<DWORD>(timeout.count());
  WaitForMultipleObjects(count, handles, FALSE, ms);
}

bool StopSignal::Received() { return g_received.load() != 0; }

// A console or pipe that went away is found at the next write.
bool StopSignal::OutputClosed() { return false; }

std::string StopSignal::ReceivedName() {
  switch (g_received.load()) {
    case 0: return "";
    case CTRL_C_EVENT + 1: return "Ctrl-C";
    case CTRL_BREAK_EVENT + 1: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT + 1: return "the console's closing";
    case CTRL_LOGOFF_EVENT + 1: return "logoff";
    case CTRL_SHUTDOWN_EVENT + 1: return "shutdown";
  }
  return "console event " + std::to_string(g_received.load() - 1);
}

}  // namespace ndcli
