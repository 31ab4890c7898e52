#include "support/recording_server.h"

#include <chrono>
#include <utility>

namespace ndtest {

RecordingServer::RecordingServer(Options options)
    : m_Listener({.address = std::move(options.address),
                  .port = options.port,
                  .listening = options.listening}),
      m_strReply(std::move(options.reply)) {
  if (options.listening) m_Thread = std::thread([this] { Run(); });
}

RecordingServer::~RecordingServer() {
  if (m_Thread.joinable()) {
    m_Wake.Wake();
    m_Thread.join();
  }
}

std::string RecordingServer::Url() const {
  return "http://" + address() + ":" + std::to_string(port()) + "/";
}

void RecordingServer::Listen() {
  m_Listener.Listen();
  m_Thread = std::thread([this] { Run(); });
}

// The server's thread: accepts, answers, reads until each peer ends, and
// returns when the destructor wakes it. The open connections
// are this thread's own and close when it returns.
void RecordingServer::Run() {
  std::vector<AcceptedPeer> peers;  // open connections
  std::vector<size_t> slot;         // their index in m_vecConnections
  for (;;) {
    std::vector<int> polled = {m_Wake.fd(), m_Listener.fd()};
    for (const AcceptedPeer& peer : peers) polled.push_back(peer.fd());
    std::vector<bool> ready;
    if (!WaitForReadable(polled, &ready) || ready[0]) break;
    for (size_t i = peers.size(); i-- > 0;) {
      if (!ready[i + 2]) continue;
      std::string received;
      const End end = peers[i].ReceiveSome(&received);
      std::lock_guard lock(m_Mutex);
      Connection& connection = m_vecConnections[slot[i]];
      connection.received += received;
      connection.end = end;
      if (end != End::kOpen) {
        peers.erase(peers.begin() + static_cast<long>(i));
        slot.erase(slot.begin() + static_cast<long>(i));
      }
      m_Changed.notify_all();
    }
    if (ready[1]) {
      std::optional<AcceptedPeer> peer = m_Listener.Accept(0);
      if (!peer) continue;
      // The other end's socket buffers take a reply of a few kilobytes at
      // once, so this does not wait on a live peer; one that went away
      // shows in the reads.
      peer->Send(m_strReply);
      std::lock_guard lock(m_Mutex);
      peers.push_back(std::move(*peer));
      slot.push_back(m_vecConnections.size());
      m_vecConnections.emplace_back();
      m_Changed.notify_all();
    }
  }
}

std::vector<RecordingServer::Connection> RecordingServer::Connections() const {
  std::lock_guard lock(m_Mutex);
  return m_vecConnections;
}

int RecordingServer::Accepted() const {
  std::lock_guard lock(m_Mutex);
  return static_cast<int>(m_vecConnections.size());
}

bool RecordingServer::WaitForConnections(int count, size_t bytes, int timeoutMs) const {
  std::unique_lock lock(m_Mutex);
  return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    if (m_vecConnections.size() < static_cast<size_t>(count)) return false;
    for (const Connection& c : m_vecConnections) {
      if (c.end == End::kOpen && c.received.size() < bytes) return false;
    }
    return true;
  });
}

bool RecordingServer::WaitForEnds(int count, int timeoutMs) const {
  std::unique_lock lock(m_Mutex);
  return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    if (m_vecConnections.size() < static_cast<size_t>(count)) return false;
    for (int i = 0; i < count; ++i) {
      if (m_vecConnections[static_cast<size_t>(i)].end == End::kOpen) return false;
    }
    return true;
  });
}

}  // namespace ndtest
