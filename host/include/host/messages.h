// Delivery of the module's SendMsg calls to whoever listens in the host.
//
// Threading: Send runs on the sender's thread and calls the answerer and the
// handlers there, without any lock of this class held, so a handler may call
// back into the host. Add/Remove/SetAnswerer may run on any thread; a handler
// removed while a message is being delivered may still receive that message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <hostapi/abi.h>

namespace ndhost {

struct Message {
  hostapi::tDWORD msgClass;
  hostapi::tDWORD msgId;
  void* object;          // the sending object (its word 0): a NetDetect object or the root
  void* context;
  void* buffer;
  hostapi::tDWORD* size; // null, a pointer to a size, or hostapi::RecordSizeMarker()
  bool isRecord() const { return size == hostapi::RecordSizeMarker(); }
};

using MessageHandler = std::function<hostapi::tERROR(const Message&)>;

class MessageBus {
 public:
  using HandlerId = uint64_t;

  HandlerId Add(MessageHandler handler);
  void Remove(HandlerId id);
  // The one answerer of requests (the policy); null removes it.
  void SetAnswerer(MessageHandler answerer);

  // Calls the answerer first, then every handler in the order added. The
  // result is the first non-zero result among them, 0 when all answer 0 or
  // nobody listens.
  hostapi::tERROR Send(const Message& message);

 private:
  using Shared = std::shared_ptr<const MessageHandler>;
  std::mutex m_Mutex;
  Shared m_pAnswerer;
  std::vector<std::pair<HandlerId, Shared>> m_vecHandlers;
  HandlerId m_nNextId = 1;
};

}  // namespace ndhost
