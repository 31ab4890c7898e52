#include "host/messages.h"

#include <algorithm>

namespace ndhost {

MessageBus::HandlerId MessageBus::Add(MessageHandler handler) {
  std::lock_guard lock(mutex_);
  const HandlerId id = nextId_++;
  handlers_.emplace_back(id, std::make_shared<const MessageHandler>(std::move(handler)));
  return id;
}

void MessageBus::Remove(HandlerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

void MessageBus::SetAnswerer(MessageHandler answerer) {
  std::lock_guard lock(mutex_);
  answerer_ = answerer ? std::make_shared<const MessageHandler>(std::move(answerer)) : nullptr;
}

hostapi::tERROR MessageBus::Send(const Message& message) {
  std::vector<Shared> listeners;
  {
    std::lock_guard lock(mutex_);
    if (answerer_) listeners.push_back(answerer_);
    for (const auto& [id, handler] : handlers_) listeners.push_back(handler);
  }
  hostapi::tERROR result = 0;
  for (const Shared& listener : listeners) {
    const hostapi::tERROR r = (*listener)(message);
    if (result == 0) result = r;
  }
  return result;
}

}  // namespace ndhost
