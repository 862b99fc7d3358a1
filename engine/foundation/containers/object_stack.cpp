#include "engine/foundation/containers/object_stack.h"

#include "engine/foundation/os/memory_routines.h"

namespace diridi {

TDIRIDIObjectStack::~TDIRIDIObjectStack() {
  while (FCount > 0) delete Pop();
}

void TDIRIDIObjectStack::Push(TDIRIDIBaseObject* Value) {
  if (FCount + 1 > Capacity()) {
    FObjects.resize(static_cast<size_t>(RoundUpToMultiple(FCount + 1, GetExpandSize())), nullptr);
  }
  FObjects[static_cast<size_t>(FCount)] = Value;
  ++FCount;
}

void TDIRIDIObjectStack::Push(std::initializer_list<TDIRIDIBaseObject*> Values) {
  for (TDIRIDIBaseObject* Value : Values) Push(Value);
}

TDIRIDIBaseObject* TDIRIDIObjectStack::Pop() {
  if (FCount == 0) return nullptr;
  --FCount;
  TDIRIDIBaseObject* Obj = FObjects[static_cast<size_t>(FCount)];
  FObjects[static_cast<size_t>(FCount)] = nullptr;
  return Obj;
}

TDIRIDIBaseObject* TDIRIDIObjectStack::Peek() const {
  return FCount > 0 ? FObjects[static_cast<size_t>(FCount - 1)] : nullptr;
}

TDIRIDIThreadStack::~TDIRIDIThreadStack() { Clear(); }

void TDIRIDIThreadStack::Push(TDIRIDIThread* Value) {
  TCriticalSectionGuard Guard(FSection);
  FStack.Push(Value);
}

TDIRIDIThread* TDIRIDIThreadStack::Pop() {
  TCriticalSectionGuard Guard(FSection);
  // Only threads are ever pushed.
  return static_cast<TDIRIDIThread*>(FStack.Pop());
}

Integer TDIRIDIThreadStack::Count() {
  TCriticalSectionGuard Guard(FSection);
  return FStack.Count();
}

void TDIRIDIThreadStack::Clear() {
  TCriticalSectionGuard Guard(FSection);
  while (auto* Thread = static_cast<TDIRIDIThread*>(FStack.Pop())) {
    if (Thread->IsCurrentThread()) {
      // A thread clearing the stack it sits on cannot wait for itself; it
      // frees itself on its way out.
      Thread->SetFreeOnTerminate(true);
      Thread->Terminate();
      continue;
    }
    Thread->SetFreeOnTerminate(false);
    Thread->Terminate();
    try {
      Thread->WaitFor();
    } catch (...) {
      // Freeing a thread that may still run would be worse than keeping it.
      continue;
    }
    delete Thread;
  }
}

}  // namespace diridi
