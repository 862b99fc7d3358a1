// TDIRIDIObjectStack, a last-in first-out stack that owns what it holds, and
// TDIRIDIThreadStack, a thread-safe stack of threads (the idle-thread cache
// of the server socket).
//
// Ownership: Push hands the object to the stack; Pop hands it back to the
// caller; objects still on the stack are freed with it. A thread stack
// stops its threads before freeing them (Clear).
//
// Capacity grows to the needed count rounded up to a multiple of
// GetExpandSize() (256) and never shrinks.
//
// Threads: an object stack belongs to one owner, whose lock protects it.
// Every operation of a thread stack runs under its own critical section, so
// any thread may call it.
#pragma once

#include <initializer_list>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/foundation/os/threads.h"

namespace diridi {

class TDIRIDIObjectStack : public TDIRIDIBaseObject {
 public:
  TDIRIDIObjectStack() = default;
  ~TDIRIDIObjectStack() override;
  TDIRIDIObjectStack(const TDIRIDIObjectStack&) = delete;
  TDIRIDIObjectStack& operator=(const TDIRIDIObjectStack&) = delete;

  void Push(TDIRIDIBaseObject* Value);
  // Pushes the objects in the order given: the last ends on top.
  void Push(std::initializer_list<TDIRIDIBaseObject*> Values);
  // The top object, taken off the stack, or nullptr when it is empty.
  TDIRIDIBaseObject* Pop();
  // The top object, left on the stack, or nullptr.
  TDIRIDIBaseObject* Peek() const;

  Integer Count() const { return FCount; }
  Integer Capacity() const { return static_cast<Integer>(FObjects.size()); }

 protected:
  virtual Integer GetExpandSize() const { return 256; }

 private:
  Integer FCount = 0;
  std::vector<TDIRIDIBaseObject*> FObjects;  // owned; Capacity() entries, FCount in use
};

class TDIRIDIThreadStack : public TDIRIDIBaseObject {
 public:
  TDIRIDIThreadStack() = default;
  // Clears first.
  ~TDIRIDIThreadStack() override;
  TDIRIDIThreadStack(const TDIRIDIThreadStack&) = delete;
  TDIRIDIThreadStack& operator=(const TDIRIDIThreadStack&) = delete;

  void Push(TDIRIDIThread* Value);
  TDIRIDIThread* Pop();
  Integer Count();
  // Pops every thread, clears its FreeOnTerminate, terminates it, waits for
  // it and frees it. The threads must be idle (unable to end on their own)
  // while they sit on the stack.
  void Clear();

 private:
  TDIRIDICriticalSection FSection;
  TDIRIDIObjectStack FStack;  // guarded by FSection
};

}  // namespace diridi
