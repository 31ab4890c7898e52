// Where the module's traces end up: a list of records that tests read as
// data, a level filter, and an optional callback (the CLI prints with it).
//
// Threading: Add may be called from any thread at once (client threads and
// the module's detection threads); the callback runs on the tracing thread,
// one call at a time.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <hostapi/abi.h>

namespace ndhost {

struct TraceRecord {
  const void* object;  // the object the trace names (its word 0), or null
  hostapi::tDWORD level;
  std::string text;
};

class TraceSink {
 public:
  using Callback = std::function<void(const TraceRecord&)>;

  // Keeps the trace if its level is at most the filter's (lower levels are
  // the more severe ones); a kept trace is formatted, stored and handed to
  // the callback. A dropped one costs the level test alone: the module
  // traces every step of a pass, and most runs keep none of it.
  void Add(const void* object, hostapi::tDWORD level, const char* format, va_list values);

  std::vector<TraceRecord> Records() const;
  // Texts of the kept traces, in order; handy for assertions.
  std::vector<std::string> Texts() const;
  void Clear();

  void SetMaxLevel(hostapi::tDWORD maxLevel);
  void SetCallback(Callback callback);

 private:
  mutable std::mutex m_Mutex;
  std::vector<TraceRecord> m_vecRecords;
  std::atomic<hostapi::tDWORD> m_dwMaxLevel{0xFFFFFFFF};  // read without a lock by every Add
  // Serialises storing and calling back, so callbacks see traces in stored
  // order; taken before m_Mutex.
  std::mutex m_CallbackMutex;
  Callback m_Callback;
};

}  // namespace ndhost
