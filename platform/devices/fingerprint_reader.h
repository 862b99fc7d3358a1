// The fingerprint reader: capture with its events, the picture of a sample,
// feature extraction and verification against a stored template.
//
// TFingerprintReader is the reader of a computer without one: capture does
// not start (StartCapture answers false) and the other operations raise
// EDeviceNotAvailable. A program with a reader installs its own with
// SetFingerprintReader; tests install TScriptedFingerprintReader.
//
// Events arrive on the thread that runs the reader (the user-interface
// thread): OnComplete with the reader's serial number and the sample, and
// the reader's connection and disconnection. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/devices/device_error.h"

namespace diridi {

using TFingerprintBytes = std::vector<Byte>;

// A grey picture, one byte per pixel, row by row.
struct TFingerprintPicture {
  Integer Width = 0;
  Integer Height = 0;
  std::vector<Byte> Pixels;
};

class TFingerprintReader {
 public:
  virtual ~TFingerprintReader();

  virtual bool StartCapture();
  virtual void StopCapture();
  virtual TFingerprintPicture SampleToPicture(const TFingerprintBytes& Sample);
  // The feedback code (0: a good sample, whose features fill Features).
  virtual Integer ExtractFeatures(const TFingerprintBytes& Sample, Integer Purpose, TFingerprintBytes& Features);
  // Raises EDeviceError when the template cannot be read.
  virtual bool Verify(const TFingerprintBytes& Features, const TFingerprintBytes& Template);

  std::function<void(const std::string& ReaderSerial, const TFingerprintBytes& Sample)> OnComplete;
  std::function<void(const std::string& ReaderSerial)> OnReaderConnect;
  std::function<void(const std::string& ReaderSerial)> OnReaderDisconnect;
};

// The program's reader (a TFingerprintReader until another is installed).
TFingerprintReader& FingerprintReader();
void SetFingerprintReader(std::unique_ptr<TFingerprintReader> Reader);

// A reader that tests drive. Touch delivers a sample while capturing. A
// sample whose first byte is 0 is poor (feedback code 1). Its features are
// the sample's bytes; a template is "FPT1" and the features of the finger
// it was made from (a trailing zero byte, as the stored form adds, is
// ignored), and matches features equal to those; any other template cannot
// be read.
class TScriptedFingerprintReader : public TFingerprintReader {
 public:
  bool Available = true;
  bool Capturing() const { return FCapturing; }

  bool StartCapture() override;
  void StopCapture() override;
  TFingerprintPicture SampleToPicture(const TFingerprintBytes& Sample) override;
  Integer ExtractFeatures(const TFingerprintBytes& Sample, Integer Purpose, TFingerprintBytes& Features) override;
  bool Verify(const TFingerprintBytes& Features, const TFingerprintBytes& Template) override;

  void Touch(const TFingerprintBytes& Sample, const std::string& ReaderSerial = "FAKE-1");
  void Connect(const std::string& ReaderSerial = "FAKE-1");
  void Disconnect(const std::string& ReaderSerial = "FAKE-1");
  // The template a finger's sample gives.
  static TFingerprintBytes TemplateOf(const TFingerprintBytes& Sample);

 private:
  bool FCapturing = false;
};

}  // namespace diridi
