// The closed Detectors of the module, from each one's close to its deletion:
// who deletes which Detector, on which thread, and when.
//
// A Detector's destructor waits for its DetectionThread, so a Detector may be
// deleted only on a thread that its thread does not wait for: neither its own
// thread, nor a thread for which its thread waits in a close (directly, or
// through a chain of closes each waiting for the next thread). Every Detector
// the host closes is handed to Close, and every closed Detector is in one of
// these stages until it is deleted:
// - kClosing: a thread (m_Waiter) deletes it, waiting for its thread to end.
//   A Detector that its closer may wait for is deleted there and then.
// - kEnded: handed over without a wait, because its thread is the closer
//   itself (a subscriber's handler that closes its own object), or waits
//   until the closer's thread has ended (two handlers that close each other's
//   objects: the second close finds the first waiting for it). Either way its
//   thread is inside a handler, and comes back from it only after the close
//   has returned: the closer clears the owner, and the thread, finding none,
//   sends nothing more and finishes without touching the host object.
// - kDeletable: its thread has finished (ThreadEnded, its last step), and the
//   next Close or the unload deletes it, waiting only for the thread to return.
// The unload deletes every closed Detector whose thread it may wait for; those
// of its own thread (an unload delivered from a handler) stay for the unload
// that the host then makes from another thread.
//
// The list is linked through the Detectors' entries, so that a close allocates
// nothing, and guarded by m_Lock, which is never held while a Detector is
// deleted: the thread waited for may at that moment be closing another object
// or ending. Each thread deletes one Detector at a time, so a thread waits for
// at most one Detector's thread: the chain of waits is a path.
#pragma once

#include <atomic>
#include <thread>

#include "locked.h"

class Detector;

class EndedDetectors {
 public:
  // A Detector's place in the list: a member of the Detector, which leaves
  // the list when the Detector is deleted.
  class Entry {
   public:
    Entry(EndedDetectors& list, Detector& detector) : m_List(list), m_Detector(detector) {}
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // On the Detector's thread: its first step, and its last.
    void ThreadStarted() { m_Thread.store(std::this_thread::get_id()); }
    void ThreadEnded();

   private:
    friend EndedDetectors;
    enum class Stage { kOpen, kClosing, kEnded, kDeletable };

    EndedDetectors& m_List;
    Detector& m_Detector;
    // The Detector's thread from its first step to its last; no thread
    // otherwise, so that a thread of the same id started later is not taken
    // for it.
    std::atomic<std::thread::id> m_Thread{};
    // Guarded by m_List.m_Lock. kOpen: not on the list.
    Stage m_Stage = Stage::kOpen;
    std::thread::id m_Waiter{};  // kClosing: the thread that deletes it
    Entry* m_pNext = nullptr;
  };

  EndedDetectors() = default;
  EndedDetectors(const EndedDetectors&) = delete;
  EndedDetectors& operator=(const EndedDetectors&) = delete;

  // ObjectClose's end of `detector`, on whatever thread the host closes its
  // object: deleted at once or handed over, then the deletable ones deleted.
  void Close(Detector* detector);
  // At the module's unload: deletes every closed Detector whose thread the
  // calling thread may wait for, so that no thread runs module code once the
  // host may unload it.
  void DeleteAtUnload();

 private:
  // Whether `thread` is `caller`, or waits (through a chain) for it.
  bool WaitsFor(std::thread::id thread, std::thread::id caller) const;
  // The entry whose Detector `thread` is deleting, or null.
  const Entry* AwaitedBy(std::thread::id thread) const;
  // Takes one entry to delete (deletable ones; at the unload, also the ended
  // ones that `caller` may wait for) and marks it kClosing by `caller`.
  Detector* TakeOne(bool atUnload, std::thread::id caller);
  void DeleteEach(bool atUnload);
  void Unlink(Entry& entry);

  CriticalSection m_Lock;
  Entry* m_pFirst = nullptr;  // guarded by m_Lock
};
