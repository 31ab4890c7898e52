#include "host/trace_sink.h"

#include "host/trace_format.h"

namespace ndhost {

void TraceSink::Add(const void* object, hostapi::tDWORD level, const char* format, va_list values) {
  if (level > m_dwMaxLevel.load(std::memory_order_relaxed)) return;
  TraceRecord record{object, level, FormatTrace(format, values)};
  std::lock_guard callbackLock(m_CallbackMutex);
  Callback callback;
  {
    std::lock_guard lock(m_Mutex);
    m_vecRecords.push_back(record);
    callback = m_Callback;
  }
  if (callback) callback(record);
}

std::vector<TraceRecord> TraceSink::Records() const {
  std::lock_guard lock(m_Mutex);
  return m_vecRecords;
}

std::vector<std::string> TraceSink::Texts() const {
  std::lock_guard lock(m_Mutex);
  std::vector<std::string> texts;
  texts.reserve(m_vecRecords.size());
  for (const auto& record : m_vecRecords) texts.push_back(record.text);
  return texts;
}

void TraceSink::Clear() {
  std::lock_guard lock(m_Mutex);
  m_vecRecords.clear();
}

void TraceSink::SetMaxLevel(hostapi::tDWORD maxLevel) { m_dwMaxLevel.store(maxLevel, std::memory_order_relaxed); }

void TraceSink::SetCallback(Callback callback) {
  std::lock_guard lock(m_Mutex);
  m_Callback = std::move(callback);
}

}  // namespace ndhost
