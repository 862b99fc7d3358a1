/*
 * Keeps the one reader the program uses, and gives the behaviour of the default reader and of a
 * scripted one driven by hand. FingerprintReader refers to an object owned by a function-local
 * static, which SetFingerprintReader replaces. With the scripted reader, StartCapture must succeed
 * before Touch passes a sample to OnComplete. The bytes can then go through ExtractFeatures to
 * Verify, which compares them with what TemplateOf builds.
 */
#include "platform/devices/fingerprint_reader.h"

namespace diridi {

namespace {

constexpr const char* kNotAvailable = "No fingerprint reader is available";

// Built at first use, so it does not depend on the start-up order of other statics.
std::unique_ptr<TFingerprintReader>& ProgramReader() {
  static std::unique_ptr<TFingerprintReader> Reader = std::make_unique<TFingerprintReader>();
  return Reader;
}

const TFingerprintBytes kTemplateMark = {'F', 'P', 'T', '1'};

}  // namespace

TFingerprintReader::~TFingerprintReader() = default;

bool TFingerprintReader::StartCapture() { return false; }
void TFingerprintReader::StopCapture() {}
TFingerprintPicture TFingerprintReader::SampleToPicture(const TFingerprintBytes&) { throw EDeviceNotAvailable(kNotAvailable); }
Integer TFingerprintReader::ExtractFeatures(const TFingerprintBytes&, Integer, TFingerprintBytes&) {
  throw EDeviceNotAvailable(kNotAvailable);
}
bool TFingerprintReader::Verify(const TFingerprintBytes&, const TFingerprintBytes&) {
  throw EDeviceNotAvailable(kNotAvailable);
}

// The reference lasts only until the next SetFingerprintReader, which destroys the reader it
// names.
TFingerprintReader& FingerprintReader() { return *ProgramReader(); }

void SetFingerprintReader(std::unique_ptr<TFingerprintReader> Reader) {
  // Null puts back the default, so the dereference in FingerprintReader has an object.
  ProgramReader() = Reader ? std::move(Reader) : std::make_unique<TFingerprintReader>();
}

bool TScriptedFingerprintReader::StartCapture() {
  FCapturing = Available;
  return FCapturing;
}

void TScriptedFingerprintReader::StopCapture() { FCapturing = false; }

TFingerprintPicture TScriptedFingerprintReader::SampleToPicture(const TFingerprintBytes& Sample) {
  // A square of the sample's bytes, repeated to fill it.
  TFingerprintPicture P;
  P.Width = P.Height = 16;
  // The modulo repeats the sample: with {9, 8, 7}, pixel 3 is 9 again. The empty test comes first
  // because a size of 0 cannot divide; the picture is then all zeros.
  for (Integer I = 0; I < 256; ++I) P.Pixels.push_back(Sample.empty() ? 0 : Sample[static_cast<std::size_t>(I) % Sample.size()]);
  return P;
}

Integer TScriptedFingerprintReader::ExtractFeatures(const TFingerprintBytes& Sample, Integer, TFingerprintBytes& Features) {
  // A poor sample leaves Features as it was.
  if (Sample.empty() || Sample[0] == 0) return 1;
  Features = Sample;
  return 0;
}

bool TScriptedFingerprintReader::Verify(const TFingerprintBytes& Features, const TFingerprintBytes& Template) {
  TFingerprintBytes T = Template;
  if (!T.empty() && T.back() == 0) T.pop_back();
  // The size test must come first, or std::equal would read past the end of a short template.
  if (T.size() < kTemplateMark.size() || !std::equal(kTemplateMark.begin(), kTemplateMark.end(), T.begin())) {
    throw EDeviceError("The fingerprint template cannot be read");
  }
  return TFingerprintBytes(T.begin() + static_cast<std::ptrdiff_t>(kTemplateMark.size()), T.end()) == Features;
}

void TScriptedFingerprintReader::Touch(const TFingerprintBytes& Sample, const std::string& ReaderSerial) {
  // A sample outside capture is dropped, not kept for a later StartCapture.
  if (FCapturing && OnComplete) OnComplete(ReaderSerial, Sample);
}

void TScriptedFingerprintReader::Connect(const std::string& ReaderSerial) {
  if (OnReaderConnect) OnReaderConnect(ReaderSerial);
}

void TScriptedFingerprintReader::Disconnect(const std::string& ReaderSerial) {
  if (OnReaderDisconnect) OnReaderDisconnect(ReaderSerial);
}

TFingerprintBytes TScriptedFingerprintReader::TemplateOf(const TFingerprintBytes& Sample) {
  TFingerprintBytes T = kTemplateMark;
  T.insert(T.end(), Sample.begin(), Sample.end());
  return T;
}

}  // namespace diridi
