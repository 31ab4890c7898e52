/*
 * Runs the blocking IsInetAvailable calls on threads and lets others look at their facts
 * meanwhile. StartNext builds a Running shared by the list and the new thread; the thread makes
 * the call, judges the facts, then stores code, answer and end time together under the mutex.
 * Calls takes the same mutex and copies either that answer or a snapshot of the outcomes so far.
 */
#include "server_calls.h"

#include <system_error>
#include <utility>

namespace ndcli {

struct ServerCalls::Running {
  Call call;  // firstServer, servers, started: fixed before the thread starts
  ndhost::ProbeOutcomes outcomes;
  std::optional<std::vector<std::string>> urls;  // the call's own list; none: the policy's
};

ServerCalls::ServerCalls(ModuleSession& session, std::vector<std::string> urls, bool perServer, bool defaultServers,
                         std::function<void()> wake)
    : m_Session(session),
      m_vecUrls(std::move(urls)),
      m_bPerServer(perServer),
      m_bDefaultServers(defaultServers),
      m_nTotal(perServer ? m_vecUrls.size() : 1),
      m_pMutex(std::make_shared<std::mutex>()),
      m_pWake(std::make_shared<std::function<void()>>(std::move(wake))) {}

ServerCalls::~ServerCalls() {
  for (std::thread& thread : m_vecThreads) thread.join();
}

bool ServerCalls::StartNext() {
  auto running = std::make_shared<Running>();
  const size_t index = m_vecCalls.size();
  running->call.firstServer = m_bPerServer ? index : 0;
  running->call.servers = m_bPerServer ? 1 : m_vecUrls.size();
  // The index must be below total(): with one call per server, a further StartNext would read past
  // the list.
  if (m_bPerServer) running->urls = std::vector<std::string>{m_vecUrls[index]};
  running->call.started = Clock::now();
  ndhost::Host* host = &m_Session.host();
  void* object = m_Session.object();
  const ndhost::PolicyAnswerer* answerer = &m_Session.policy();
  try {
    m_vecThreads.emplace_back([running, host, object, answerer, defaultServers = m_bDefaultServers,
                               mutex = m_pMutex, wake = m_pWake] {
      hostapi::tERROR code = 0;
      if (running->urls) {
        const ndhost::PolicyAnswerer::ThreadUrls own(*answerer, *running->urls);
        code = host->IsInetAvailable(object, running->outcomes);
      } else {
        code = host->IsInetAvailable(object, running->outcomes);
      }
      const Clock::time_point ended = Clock::now();
      // Its facts are complete: the one judgement of them, made here.
      ndhost::JudgedFacts answer(running->outcomes.Snapshot(), defaultServers);
      // Judging is done before the lock, so readers wait just for the stores. The wake function
      // runs with the mutex held and must not call Calls or Forget, which would deadlock.
      std::lock_guard lock(*mutex);
      running->call.code = code;
      running->call.answer = std::move(answer);
      running->call.ended = ended;
      if (*wake) (*wake)();
    });
  } catch (const std::system_error&) {
    // Nothing has been added to m_vecCalls yet, so the count stands and a later StartNext tries
    // the same index again.
    return false;
  }
  std::lock_guard lock(*m_pMutex);
  m_vecCalls.push_back(std::move(running));
  return true;
}

std::vector<ServerCalls::Call> ServerCalls::Calls() const {
  std::vector<Call> calls;
  std::lock_guard lock(*m_pMutex);
  calls.reserve(m_vecCalls.size());
  for (const auto& running : m_vecCalls) {
    calls.push_back(running->call);
    if (!running->call.answer) calls.back().underWay = running->outcomes.Snapshot();
  }
  return calls;
}

void ServerCalls::Forget() {
  // Taking the mutex waits for a wake in progress, so none is running once this returns.
  std::lock_guard lock(*m_pMutex);
  *m_pWake = nullptr;
}

}  // namespace ndcli
