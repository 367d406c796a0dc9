/*
 * Events are kernel objects, and an auto-reset event clears its signalled state after each
 * successful wait; the API calls find them by dynamic_cast.
 */
#include "platform/kernel/events.h"

namespace tamsel {
namespace {

class EventObject : public KernelObject {
 public:
  EventObject(bool manual_reset, bool initial) : manual_reset_(manual_reset) {
    if (initial) Signal();
  }
  DWORD Wait(DWORD milliseconds) override {
    DWORD result = KernelObject::Wait(milliseconds);
    if (result == WAIT_OBJECT_0 && !manual_reset_) Reset();
    return result;
  }

 private:
  bool manual_reset_;
};

// Gives nullptr for other kinds of object, so SetEvent and ResetEvent return FALSE on them.
EventObject* AsEvent(HANDLE h) { return dynamic_cast<EventObject*>(ObjectFromHandle(h)); }

}  // namespace
}  // namespace tamsel

// Name and security are ignored.
HANDLE CreateEventA(void*, BOOL manual_reset, BOOL initial_state, LPCSTR) {
  return new tamsel::EventObject(manual_reset != FALSE, initial_state != FALSE);
}

BOOL SetEvent(HANDLE event) {
  auto* e = tamsel::AsEvent(event);
  if (e == nullptr) return FALSE;
  e->Signal();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto* e = tamsel::AsEvent(event);
  if (e == nullptr) return FALSE;
  e->Reset();
  return TRUE;
}
