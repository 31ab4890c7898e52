// Who deletes which Detector, and on which thread.
//
// A Detector's destructor waits for its DetectionThread, so a Detector may be
// deleted on any thread but its own. ObjectClose hands its Detector to Close
// on whatever thread the host calls it, and every Detector it is given goes
// on the list of ended Detectors below. Then Close, and the module's unload,
// delete every ended Detector whose own thread is not the one they run on:
// - closed on a client thread, the Detector is deleted there and then;
// - closed on its own thread (a subscriber's handler that closes the
//   object), it stays on the list, told to finish, until a Close or the
//   unload on another thread deletes it. So a handler that closes its own
//   object and then another, or then delivers the unload, never waits for
//   the thread it runs on.
// The list is linked through the Detectors, so that closing allocates
// nothing, and guarded by g_EndedLock, which is never held while a Detector
// is deleted: its thread may be closing another object at that moment.
#include "detector.h"
#include "locked.h"

namespace {

CriticalSection g_EndedLock;
Detector* g_Ended = nullptr;

}  // namespace

void Detector::Close(Detector* detector) {
  if (detector->IsOwnThread()) {
    // The owner is gone once ObjectClose returns: the pass that is running
    // sends nothing more (Notify) and the thread ends after it. The thread
    // reads m_Owner without a lock, so it is cleared only here, on the
    // thread itself; a Detector deleted at once keeps it for its last traces.
    detector->m_Owner = nullptr;
    win32::SetEvent(detector->m_hFinishEvent.Get());
  }
  {
    const Locked locked(g_EndedLock.Get());
    detector->m_pNextEnded = g_Ended;
    g_Ended = detector;
  }
  DeleteEnded();
}

void Detector::DeleteEnded() {
  Detector* deletable = nullptr;
  {
    const Locked locked(g_EndedLock.Get());
    Detector** link = &g_Ended;
    while (Detector* ended = *link) {
      if (ended->IsOwnThread()) {
        link = &ended->m_pNextEnded;  // kept for a call from another thread
      } else {
        *link = ended->m_pNextEnded;
        ended->m_pNextEnded = deletable;
        deletable = ended;
      }
    }
  }
  while (deletable != nullptr) {
    Detector* next = deletable->m_pNextEnded;
    delete deletable;
    deletable = next;
  }
}
