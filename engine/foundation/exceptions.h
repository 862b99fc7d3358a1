// The exception kinds of the engine.
//
// EDIRIDIException is the root; every engine failure derives from it and
// carries its message text.
//   EDIRIDIError         a plain failure with a message and no engine code
//                        (internal limits such as a full handle table).
//   EDIRIDIConvertError  a text that does not read as a value of a type.
//   EDIRIDIAbort         the silent abort: a quiet cancellation with no
//                        message that no layer reports as an error.
// The numbered engine error (EDIRIDIEngineError) and the socket exception
// are declared by the storage layer on top of this root.
#pragma once

#include <exception>
#include <string>

namespace diridi {

class EDIRIDIException : public std::exception {
 public:
  explicit EDIRIDIException(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

 protected:
  std::string FMessage;
};

class EDIRIDIError : public EDIRIDIException {
 public:
  using EDIRIDIException::EDIRIDIException;
};

class EDIRIDIConvertError : public EDIRIDIException {
 public:
  using EDIRIDIException::EDIRIDIException;
};

class EDIRIDIAbort : public EDIRIDIException {
 public:
  EDIRIDIAbort() : EDIRIDIException(std::string()) {}
};

}  // namespace diridi
