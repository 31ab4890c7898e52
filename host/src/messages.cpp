/*
 * Passes each message synchronously to the answerer, if one is set, and then to the handlers in
 * the order they were added. Send calls them from a snapshot taken under the mutex, so a handler
 * may itself add, remove or send without deadlocking.
 */
#include "host/messages.h"

#include <algorithm>

namespace ndhost {

MessageBus::HandlerId MessageBus::Add(MessageHandler handler) {
  std::lock_guard lock(m_Mutex);
  const HandlerId id = m_nNextId++;
  m_vecHandlers.emplace_back(id, std::make_shared<const MessageHandler>(std::move(handler)));
  return id;
}

void MessageBus::Remove(HandlerId id) {
  std::lock_guard lock(m_Mutex);
  std::erase_if(m_vecHandlers, [id](const auto& entry) { return entry.first == id; });
}

void MessageBus::SetAnswerer(MessageHandler answerer) {
  std::lock_guard lock(m_Mutex);
  m_pAnswerer = answerer ? std::make_shared<const MessageHandler>(std::move(answerer)) : nullptr;
}

// The first nonzero result is returned, yet later listeners still run: 0, 5, 7 gives 5. A handler
// removed meanwhile may still be called, kept alive by the snapshot.
hostapi::tERROR MessageBus::Send(const Message& message) {
  std::vector<Shared> listeners;
  {
    std::lock_guard lock(m_Mutex);
    if (m_pAnswerer) listeners.push_back(m_pAnswerer);
    for (const auto& [id, handler] : m_vecHandlers) listeners.push_back(handler);
  }
  hostapi::tERROR result = 0;
  for (const Shared& listener : listeners) {
    const hostapi::tERROR r = (*listener)(message);
    if (result == 0) result = r;
  }
  return result;
}

}  // namespace ndhost
