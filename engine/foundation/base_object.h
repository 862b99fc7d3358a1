// The root class of the engine's classes.
//
// TDIRIDIBaseObject has no fields and no operations of its own. Its only duty
// is to let an owning container free any engine object through a base
// pointer, so its destructor is virtual. Engine classes that a list or table
// may own derive from it.
#pragma once

namespace diridi {

class TDIRIDIBaseObject {
 public:
  TDIRIDIBaseObject() = default;
  virtual ~TDIRIDIBaseObject() = default;

  TDIRIDIBaseObject(const TDIRIDIBaseObject&) = default;
  TDIRIDIBaseObject& operator=(const TDIRIDIBaseObject&) = default;
};

}  // namespace diridi
