#include "host/trace_sink.h"

namespace ndhost {

void TraceSink::Add(const void* object, hostapi::tDWORD level, std::string text) {
  std::lock_guard callbackLock(callbackMutex_);
  TraceRecord record{object, level, std::move(text)};
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    if (level > maxLevel_) return;
    records_.push_back(record);
    callback = callback_;
  }
  if (callback) callback(record);
}

std::vector<TraceRecord> TraceSink::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> TraceSink::Texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(records_.size());
  for (const auto& record : records_) texts.push_back(record.text);
  return texts;
}

void TraceSink::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void TraceSink::SetMaxLevel(hostapi::tDWORD maxLevel) {
  std::lock_guard lock(mutex_);
  maxLevel_ = maxLevel;
}

void TraceSink::SetCallback(Callback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

}  // namespace ndhost
