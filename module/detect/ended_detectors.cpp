#include "ended_detectors.h"

#include "detector.h"

EndedDetectors::Entry::~Entry() {
  if (m_Stage == Stage::kOpen) return;
  const Locked locked(m_List.m_Lock.Get());
  m_List.Unlink(*this);
}

void EndedDetectors::Entry::ThreadEnded() {
  const Locked locked(m_List.m_Lock.Get());
  m_Thread.store(std::thread::id());
  if (m_Stage == Stage::kEnded) m_Stage = Stage::kDeletable;
}

void EndedDetectors::Close(Detector* detector) {
  Entry& entry = detector->m_Ended;
  const std::thread::id caller = std::this_thread::get_id();
  bool deleteHere;
  {
    const Locked locked(m_Lock.Get());
    deleteHere = !WaitsFor(entry.m_Thread.load(), caller);
    if (deleteHere) {
      entry.m_Stage = Entry::Stage::kClosing;
      entry.m_Waiter = caller;
    } else {
      // Its thread cannot read the owner meanwhile: it is this thread, or
      // waits for it to end.
      detector->Orphan();
      entry.m_Stage = Entry::Stage::kEnded;
    }
    entry.m_pNext = m_pFirst;
    m_pFirst = &entry;
  }
  if (deleteHere) delete detector;
  DeleteEach(false);
}

void EndedDetectors::DeleteAtUnload() { DeleteEach(true); }

void EndedDetectors::DeleteEach(bool atUnload) {
  const std::thread::id caller = std::this_thread::get_id();
  while (Detector* detector = TakeOne(atUnload, caller)) delete detector;
}

Detector* EndedDetectors::TakeOne(bool atUnload, std::thread::id caller) {
  const Locked locked(m_Lock.Get());
  for (Entry* entry = m_pFirst; entry != nullptr; entry = entry->m_pNext) {
    const bool take = entry->m_Stage == Entry::Stage::kDeletable ||
                      (atUnload && entry->m_Stage == Entry::Stage::kEnded &&
                       !WaitsFor(entry->m_Thread.load(), caller));
    if (take) {
      entry->m_Stage = Entry::Stage::kClosing;
      entry->m_Waiter = caller;
      return &entry->m_Detector;
    }
  }
  return nullptr;
}

bool EndedDetectors::WaitsFor(std::thread::id thread, std::thread::id caller) const {
  while (thread != std::thread::id()) {
    if (thread == caller) return true;
    const Entry* awaited = AwaitedBy(thread);
    if (awaited == nullptr) return false;
    thread = awaited->m_Thread.load();
  }
  return false;
}

const EndedDetectors::Entry* EndedDetectors::AwaitedBy(std::thread::id thread) const {
  for (const Entry* entry = m_pFirst; entry != nullptr; entry = entry->m_pNext) {
    if (entry->m_Stage == Entry::Stage::kClosing && entry->m_Waiter == thread) return entry;
  }
  return nullptr;
}

void EndedDetectors::Unlink(Entry& entry) {
  Entry** link = &m_pFirst;
  while (*link != &entry) link = &(*link)->m_pNext;
  *link = entry.m_pNext;
}
