// Windows side of the platform layer.
// Structured exceptions: GuardedCall, the layer's form of __try/__except
// around one system call, and RaiseException.
//
// MinGW's i686 compiler has no __try. The guard registers an exception
// handler frame of its own on the thread's handler chain (the list that
// starts at the thread information block, FS:[0]) for the time of the call,
// as __try does. Why this form and not a vectored handler:
//  - The system offers an exception to the frames of the chain from the
//    innermost outwards. Frames that the called function registers itself
//    come first; an exception it handles never reaches the guard. A vectored
//    handler is asked before any frame, so it would also see (and wrongly
//    take) exceptions that the callee raises and handles internally.
//  - The frame belongs to this call on this thread only; a vectored handler
//    is process-wide and sees every thread's exceptions.
// When an exception reaches the guard's handler, the handler has the system
// unwind every frame above the guard (their handlers run with the unwinding
// flag, so the callee's own clean-up runs), then resumes GuardedCall after
// its call with a jump; GuardedCall takes its frame off the chain and
// reports that the call raised.
//
// What the jump skips: the callee's C++ frames (this runtime's C++ unwinding
// is table based, not part of the chain), so their destructors do not run.
// The guard wraps system functions, which have none.
//
// A C++ exception is not a structured exception with this runtime: the guard
// catches it too, in C++, as the Linux form does (no exception of the callee
// may escape into the module).
#include "win32/kernel.h"

#include "system.h"

namespace win32 {
namespace {

// Lives on the guarded thread's stack for the time of the call: the system
// accepts only handler frames inside the stack. The registration record must
// come first: the system hands its address to the handler.
struct GuardFrame {
  ::EXCEPTION_REGISTRATION_RECORD registration;
  void* resume[5];  // __builtin_setjmp's buffer: frame, resume address, stack
};

EXCEPTION_DISPOSITION NTAPI GuardHandler(::EXCEPTION_RECORD* record, void* establisherFrame,
                                         ::CONTEXT*, void*) {
  // An unwind passing through (another handler further out took the
  // exception): nothing to clean up here.
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0)
    return ExceptionContinueSearch;
  auto* frame = static_cast<GuardFrame*>(establisherFrame);
  // Unwinds the frames above the guard's; the chain then starts at it.
  ::RtlUnwind(&frame->registration, nullptr, record, nullptr);
  __builtin_longjmp(frame->resume, 1);
}

// The head of the calling thread's handler chain: the first word of its
// thread information block, at FS:0 on 32-bit Windows.
::EXCEPTION_REGISTRATION_RECORD* ChainHead() {
  ::EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}
void SetChainHead(::EXCEPTION_REGISTRATION_RECORD* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// The call, with every C++ exception it throws taken here. Apart from
// GuardedCall, whose frame must hold nothing that needs unwinding.
[[gnu::noinline]] bool CallCatchingCpp(void (*call)(void* context), void* context) {
  try {
    call(context);
    return false;
  } catch (...) {
    return true;
  }
}

}  // namespace

// Not inlined: __builtin_setjmp's resume point must stay in this frame.
[[gnu::noinline]] bool GuardedCall(void (*call)(void* context), void* context) {
  GuardFrame frame;
  frame.registration.Next = ChainHead();
  frame.registration.Handler = &GuardHandler;
  bool raised = false;
  if (__builtin_setjmp(frame.resume) == 0) {
    SetChainHead(&frame.registration);
    raised = CallCatchingCpp(call, context);
  } else {
    raised = true;
  }
  SetChainHead(frame.registration.Next);
  return raised;
}

// Non-continuable: no handler can make it return.
void RaiseException(DWORD code) {
  ::RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  __builtin_unreachable();
}

}  // namespace win32
