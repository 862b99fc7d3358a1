// Devices: "not available" by default; the scripted fingerprint reader and
// payment controls (a cancel arriving while a request waits); the
// gift-card library loaded by its absolute path with UTF-16 texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <filesystem>

#include "platform/devices/fingerprint_reader.h"
#include "platform/devices/gift_card_library.h"
#include "platform/devices/payment_controls.h"
#include "platform/testing/scratch.h"

namespace diridi {
namespace {

namespace fs = std::filesystem;

// Initialised before main, which registers the environment before the tests run. The waiting steps
// need its QCoreApplication for their event loop. GoogleTest owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const gDevicesApp =
    ::testing::AddGlobalTestEnvironment(new TQtTestApplication<QCoreApplication>);

// Relies on the default reader and on empty factories, which are program-wide; a test that
// installs its own must put the defaults back.
TEST(DevicesTest, NothingIsAvailableByDefault) {
  EXPECT_FALSE(FingerprintReader().StartCapture());
  TFingerprintBytes Features;
  EXPECT_THROW(FingerprintReader().ExtractFeatures({1, 2}, 1, Features), EDeviceNotAvailable);
  EXPECT_THROW(CreatePaymentControl(), EDeviceNotAvailable);
  EXPECT_THROW(CreateEMVControl(), EDeviceNotAvailable);
  // The path is absolute, so Load gets past its path check and fails in dlopen.
  TGiftHostLibrary Gift(fs::temp_directory_path().string() + "/no-such-folder");
  std::string Error;
  EXPECT_FALSE(Gift.Load(Error));
  EXPECT_NE(Error.find("GiftHostX.dll"), std::string::npos) << Error;
  // The failed Load left the handle null, so CheckLoaded raises before a function pointer is used.
  EXPECT_THROW(Gift.StartGiftCard(), EDeviceError);
}

TEST(DevicesTest, ScriptedFingerprintReader) {
  auto Owned = std::make_unique<TScriptedFingerprintReader>();
  // SetFingerprintReader takes the ownership, so this plain pointer is the way left to reach the
  // scripted members. It dangles once the reader is replaced at the end of the test.
  TScriptedFingerprintReader* Reader = Owned.get();
  SetFingerprintReader(std::move(Owned));
  std::vector<std::string> Events;
  TFingerprintBytes Last;
  // The callbacks refer to Events and Last, so they must not run after these locals are gone.
  Reader->OnComplete = [&](const std::string& Serial, const TFingerprintBytes& Sample) {
    Events.push_back("sample " + Serial);
    Last = Sample;
  };
  Reader->OnReaderConnect = [&](const std::string& Serial) { Events.push_back("connect " + Serial); };
  Reader->Touch({7, 7});  // not capturing yet
  ASSERT_TRUE(FingerprintReader().StartCapture());
  Reader->Connect();
  Reader->Touch({9, 8, 7});
  // The sample {7, 7} left no entry because capture had not started, while the connection is
  // reported in its place before the second sample.
  EXPECT_EQ(Events, (std::vector<std::string>{"connect FAKE-1", "sample FAKE-1"}));

  TFingerprintBytes Features;
  EXPECT_EQ(Reader->ExtractFeatures({0, 1}, 1, Features), 1);  // poor
  ASSERT_EQ(Reader->ExtractFeatures(Last, 1, Features), 0);
  // Stored becomes F P T 1 9 8 7 0. Verify drops the final zero and the four mark bytes, and
  // compares 9 8 7 with the features.
  TFingerprintBytes Stored = TScriptedFingerprintReader::TemplateOf({9, 8, 7});
  Stored.push_back(0);  // the stored form's final zero
  EXPECT_TRUE(Reader->Verify(Features, Stored));
  EXPECT_FALSE(Reader->Verify(Features, TScriptedFingerprintReader::TemplateOf({1, 2, 3})));
  // Three bytes are shorter than the mark, so this is an unreadable template, which raises, and
  // not a mismatch, which answers false.
  EXPECT_THROW(Reader->Verify(Features, {1, 2, 3}), EDeviceError);
  EXPECT_EQ(Reader->SampleToPicture(Last).Pixels.size(), 256u);
  SetFingerprintReader(nullptr);
  EXPECT_FALSE(FingerprintReader().StartCapture());
}

TEST(DevicesTest, ScriptedPaymentControlsAnswerInOrderAndRecord) {
  auto Script = std::make_shared<TDeviceScript>();
  // Both factories capture the same script, so the two controls draw from one queue: the first
  // reply goes to PDCX and the second to EMVX.
  SetPaymentControlFactories([Script] { return std::make_unique<TScriptedPaymentControl>(Script); },
                             [Script] { return std::make_unique<TScriptedEMVControl>(Script); });
  std::unique_ptr<TPaymentControl> PDCX = CreatePaymentControl();
  std::unique_ptr<TEMVControl> EMVX = CreateEMVControl();
  PDCX->SetResponseTimeout(60);
  PDCX->SetConnectTimeout(10);
  Script->Reply("<RStream>devices</RStream>");
  Script->Reply("<RStream>approved</RStream>");
  EXPECT_EQ(PDCX->GetDevicesInfo(), "<RStream>devices</RStream>");
  EXPECT_EQ(EMVX->ProcessTransaction("<TStream/>"), "<RStream>approved</RStream>");
  EXPECT_EQ(PDCX->ServerIPConfig("a;b", 1), "");  // the script has ended
  // Three requests were made. The two timeout settings are not among them, and the one that found
  // no step left is.
  ASSERT_EQ(Script->Calls().size(), 3u);
  EXPECT_EQ(Script->Calls()[1].Control, "EMVX");
  EXPECT_EQ(Script->Calls()[2].Arguments, (std::vector<std::string>{"a;b", "1"}));
  EXPECT_EQ(Script->ResponseTimeout, 60);
  EXPECT_EQ(Script->ConnectTimeout, 10);
  // Null gives empty factories, which also releases their hold on Script.
  SetPaymentControlFactories(nullptr, nullptr);
  EXPECT_THROW(CreatePaymentControl(), EDeviceNotAvailable);
}

TEST(DevicesTest, CancelArrivesWhileTheTransactionWaits) {
  auto Script = std::make_shared<TDeviceScript>();
  TScriptedPaymentControl PDCX(Script);
  // The cancel is scheduled before the request because ProcessTransaction does not return until
  // its wait ends. The 50 ms timer fires inside that wait; the 5000 ms limit matters only if the
  // cancel fails to arrive.
  Script->ReplyAfterCancel("<CmdStatus>Cancelled</CmdStatus>", 5000, "<CmdStatus>TimedOut</CmdStatus>");
  // The prompt's Cancel button, pressed while the device waits for a card.
  QTimer::singleShot(50, [&] { PDCX.CancelRequest(); });
  EXPECT_EQ(PDCX.ProcessTransaction("<TStream/>", 1, " ", " "), "<CmdStatus>Cancelled</CmdStatus>");
  EXPECT_EQ(Script->CancelCount(), 1);

  // No cancel is scheduled now, so the 50 ms limit ends the wait. The other reply shows that the
  // cancel of the first wait was forgotten.
  Script->ReplyAfterCancel("<CmdStatus>Cancelled</CmdStatus>", 50, "<CmdStatus>TimedOut</CmdStatus>");
  EXPECT_EQ(PDCX.ProcessTransaction("<TStream/>", 1, " ", " "), "<CmdStatus>TimedOut</CmdStatus>");
  PDCX.CancelRequest();  // nothing waits: counted, no effect
  EXPECT_EQ(Script->CancelCount(), 2);
}

TEST(DevicesTest, GiftLibraryLoadsFromTheProgramFolderWithUtf16Texts) {
  TScratchDirectory Scratch("gift");
  const std::string Folder = Scratch.Dir();
  // The loader looks for one fixed file name, so the fake library has to be copied under that
  // name.
  fs::copy_file(PELLMORE_FAKE_GIFT_HOST, Folder + "/GiftHostX.dll");
  {
    TGiftHostLibrary Gift(Folder);
    std::string Error;
    ASSERT_TRUE(Gift.Load(Error)) << Error;
    EXPECT_TRUE(Gift.StartGiftCard());
    TGiftRequest R;
    R.Action = 3;
    R.ForceDuplicate = 1;
    R.TestMode = 0;
    // The euro sign, U+20AC, does not fit in one byte, so cutting the text down to bytes on the
    // way would show in the reply.
    R.MerchantNumber = u"M-\u00e9\u20ac";
    R.CardNumber = u"6035";
    R.PurchaseAmount = u"12.50";
    R.GratuityAmount = u"0.00";
    R.InvoiceNumber = u"I9";
    R.Cashier = u"Z\u00fc";
    R.ReferenceNumber = u"";
    // "310" is Action 3, ForceDuplicate 1 and TestMode 0 in a row; as the three values differ, a
    // swapped pair would show. The texts differ for the same reason.
    EXPECT_EQ(Gift.SendRequest(R),
              u"{\"StatusCode\": \"200\", \"Numbers\": \"310\", \"Merchant\": \"M-\u00e9\u20ac\", \"Card\": \"6035\", "
              u"\"Purchase\": \"12.50\", \"Gratuity\": \"0.00\", \"Invoice\": \"I9\", \"Cashier\": \"Z\u00fc\", "
              u"\"Reference\": \"\"}");
    EXPECT_TRUE(Gift.StopGiftCard());
    Gift.Unload();
    // Unload cleared the handle, so the request raises and does not jump into code that was
    // closed.
    EXPECT_THROW(Gift.SendRequest(R), EDeviceError);
    TGiftHostLibrary Relative("relative/folder");
    EXPECT_FALSE(Relative.Load(Error));
    // Load refuses the path before dlopen, so the text is its own and can be compared whole.
    EXPECT_EQ(Error, "relative/folder/GiftHostX.dll is not an absolute path");
  }

  TScriptedGiftCardLibrary Scripted;
  Scripted.Replies.push_back(u"{\"StatusCode\": \"200\"}");
  std::string Error;
  EXPECT_TRUE(Scripted.Load(Error));
  EXPECT_EQ(Scripted.SendRequest(TGiftRequest{}), u"{\"StatusCode\": \"200\"}");
  EXPECT_EQ(Scripted.Requests.size(), 1u);
  // Present is read at each Load, so a library can vanish between two calls.
  Scripted.Present = false;
  EXPECT_FALSE(Scripted.Load(Error));
}

}  // namespace
}  // namespace diridi
