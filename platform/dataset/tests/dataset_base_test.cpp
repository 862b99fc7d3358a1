/*
 * Checks the building blocks under the datasets: text conversion, variants, collections, component
 * ownership, string lists, streams and connections. Small subclasses record the callbacks they
 * receive, and the tests compare those records with the expected order or count. Each test builds
 * its own objects, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/exceptions.h"
#include "platform/dataset/collection.h"
#include "platform/dataset/component.h"
#include "platform/dataset/custom_connection.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/strings.h"
#include "platform/dataset/variant.h"

namespace diridi {
namespace {

TEST(DatasetTextTest, ConvertsToWindows1252AndRefusesWhatItLacks) {
  // In Windows-1252 the e with acute is byte E9 and the euro sign byte 80, although the euro's
  // Unicode number is 20AC. A conversion that merely cut off the high byte would fail here.
  EXPECT_EQ(ToAnsi(u"Caf\u00e9 \u20ac"), "Caf\xe9 \x80");
  EXPECT_EQ(ToWide("Caf\xe9 \x80"), u"Caf\u00e9 \u20ac");
  try {
    ToAnsi(u"\u0416");
    // Reached only if nothing was thrown; the catch below also checks the message, which
    // EXPECT_THROW cannot do.
    FAIL();
  } catch (const EDIRIDIConvertError& E) {
    EXPECT_STREQ(E.what(), "Character U+0416 has no Windows-1252 form");
  }
  // This character lies beyond 16 bits, so the string holds it as a surrogate pair.
  EXPECT_THROW(ToAnsi(u"\U0001F600"), EDIRIDIConvertError);
  // Plain ASCII, alone or before other characters.
  EXPECT_EQ(ToAnsi(u""), "");
  EXPECT_EQ(ToAnsi(u"Name 12345"), "Name 12345");
  // An ASCII start followed by another character guards against a plain-ASCII shortcut that stops
  // checking too early.
  EXPECT_EQ(ToAnsi(u"Name \u20ac"), "Name \x80");
  EXPECT_THROW(ToAnsi(u"Name \u0416"), EDIRIDIConvertError);
  EXPECT_TRUE(SameText(u"Default", u"DEFAULT"));
  // Case is ignored for accented letters too, not just for ASCII.
  EXPECT_TRUE(SameText(u"\u00e9t\u00e9", u"\u00c9T\u00c9"));
  EXPECT_FALSE(SameText(u"Default", u"Defaults"));
  EXPECT_EQ(FormatText("Session name '%s' is not valid", {u"X"}), "Session name 'X' is not valid");
}

TEST(VariantTest, ConversionsAndTheirFailures) {
  EXPECT_EQ(Variant(Integer{42}).AsAnsiString(), "42");
  EXPECT_EQ(Variant("17").AsInteger(), 17);
  EXPECT_EQ(Variant(u" 17 ").AsInt64(), 17);
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // half to even
  // Together with 2.5 giving 2, this tells rounding to even from both truncation and rounding half
  // up.
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  // True converts to -1, not 1.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant("TRUE").AsBoolean(), true);
  // Currency is scaled by 10000, so 12345 stands for 1.2345 and, below, 1.25 is 12500.
  EXPECT_EQ(Variant(Currency::FromScaled(12345)).AsAnsiString(), "1.2345");
  EXPECT_EQ(Variant(1.25).AsCurrency(), Currency::FromScaled(12500));
  // Dates count days from 1899-12-30, which puts day 45000 on 2023-03-15.
  EXPECT_EQ(Variant::FromDate(45000).AsAnsiString(), "2023-03-15");
  EXPECT_DOUBLE_EQ(Variant("2023-03-15").AsDate(), 45000);
  // An unassigned variant converts to zero or empty text, whereas Null, tested further down,
  // refuses.
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsAnsiString(), "");
  EXPECT_EQ(Variant::FromBytes({65, 66}).AsAnsiString(), "AB");

  try {
    Variant("abc").AsInteger();
    FAIL();
  } catch (const EDIRIDIConvertError& E) {
    EXPECT_STREQ(E.what(), "Could not convert variant of type (String) into type (Integer)");
  }
  EXPECT_THROW(Variant::Null().AsInteger(), EDIRIDIConvertError);
  // The shift is done in LargeInt, giving a value too large for Integer; it must raise, not be cut
  // off.
  EXPECT_THROW(Variant(LargeInt{1} << 40).AsInteger(), EDIRIDIConvertError);
  EXPECT_THROW(Variant(1e300).AsCurrency(), EDIRIDIConvertError);
  EXPECT_THROW(Variant::FromArray({Variant(1)}).AsDouble(), EDIRIDIConvertError);
  // 70000 is above 32767, the largest Smallint.
  EXPECT_THROW(Variant(Integer{70000}).ConvertTo(varSmallint), EDIRIDIConvertError);
  EXPECT_EQ(Variant(Integer{7}).ConvertTo(varWord), Variant::FromWord(7));
  // Equality compares the type as well as the value.
  EXPECT_FALSE(Variant(Integer{7}) == Variant(LargeInt{7}));
}

// A value set in place is the variant a fresh one of that value is, whatever
// the variant held before.
TEST(VariantTest, ValuesSetInPlaceEqualFreshVariants) {
  // Covers different kinds of held content, including text, arrays and bytes, so that leftovers
  // from any of them would show up in the comparisons.
  const std::vector<Variant> Before = {Variant(),        Variant::Null(),          Variant("a longer text than fits in place"),
                                       Variant(u"wide"), Variant::FromArray({Variant(1)}), Variant::FromBytes({1, 2}),
                                       Variant(2.5),     Variant(Integer{9})};
  for (const Variant& Held : Before) {
    // A fresh copy for each round; the later steps then overwrite what the earlier ones set.
    Variant V = Held;
    V.SetInteger(-7);
    EXPECT_EQ(V, Variant(Integer{-7}));
    EXPECT_EQ(V.AsAnsiString(), "-7");
    EXPECT_DOUBLE_EQ(V.AsDouble(), -7);
    V.SetDouble(1.25);
    EXPECT_EQ(V, Variant(1.25));
    EXPECT_EQ(V.AsInteger(), 1);
    V.SetAnsiString("17");
    EXPECT_EQ(V, Variant("17"));
    EXPECT_EQ(V.AsWideString(), u"17");
    EXPECT_EQ(V.AsInteger(), 17);
    // Over a text of the same length, its own text, a shorter one.
    V.SetAnsiString("42");
    EXPECT_EQ(V, Variant("42"));
    // The argument refers to the variant's own text, so the setter must cope with its source and
    // target being the same.
    V.SetAnsiString(*V.HeldAnsiString());
    EXPECT_EQ(V, Variant("42"));
    V.SetAnsiString("4");
    EXPECT_EQ(V, Variant("4"));
    // Goes back to the original content, so the empty string is also set over each starting kind.
    V = Held;
    V.SetAnsiString("");
    EXPECT_EQ(V, Variant(""));
    // Empty text must still be a string, not an unassigned variant.
    EXPECT_EQ(V.VarType(), varString);
  }
}

class TRecordingCollection : public TCollection {
 public:
  TCollectionItem* Add() { return AddItem<TNamedItem>(); }
  std::vector<TCollectionItem*> Updates;

 protected:
  // Keeps the argument of each notice; null stands for a change to the collection as a whole.
  void Update(TCollectionItem* Item) override { Updates.push_back(Item); }
};

TEST(CollectionTest, ItemsKeepTheirIDsAndChangesAreBatched) {
  TRecordingCollection C;
  TCollectionItem* A = C.Add();
  TCollectionItem* B = C.Add();
  EXPECT_EQ(A->ID(), 0);
  EXPECT_EQ(B->ID(), 1);
  // Delete takes an index, not an ID: A goes, and B moves to index 0 but keeps ID 1.
  C.Delete(0);
  TCollectionItem* D = C.Add();
  // The freed ID 0 is not handed out again.
  EXPECT_EQ(D->ID(), 2);
  EXPECT_EQ(C.FindItemID(1), B);
  // Drops the notices from the additions and the deletion above, so only the batch is counted.
  C.Updates.clear();
  C.BeginUpdate();
  static_cast<TNamedItem*>(B)->SetName(u"x");
  C.Add();
  EXPECT_TRUE(C.Updates.empty());
  C.EndUpdate();
  ASSERT_EQ(C.Updates.size(), 1u);
  // Two changes in the batch, a rename and an addition, end in one notice without an item.
  EXPECT_EQ(C.Updates[0], nullptr);
  static_cast<TNamedItem*>(B)->SetName(u"y");
  // Outside a batch, a rename names the item that changed.
  EXPECT_EQ(C.Updates.back(), B);
  // Three items are left, so index 5 is out of range.
  EXPECT_THROW(C.Item(5), EDIRIDIError);
}

struct TWatcher : TComponent {
  using TComponent::TComponent;
  std::vector<std::pair<TComponent*, TOperation>> Seen;
  void Notification(TComponent* C, TOperation Op) override {
    // Recorded before the base class handles the notice.
    Seen.emplace_back(C, Op);
    TComponent::Notification(C, Op);
  }
};

TEST(ComponentTest, OwnersFreeTheirComponentsAndNoticesReachSiblings) {
  // Made with new because an owner deletes the components it holds; only Owner and Second are
  // deleted by hand.
  auto* Owner = new TWatcher(nullptr);
  auto* First = new TWatcher(Owner);
  auto* Second = new TWatcher(Owner);
  EXPECT_EQ(Owner->ComponentCount(), 2);
  delete Second;
  EXPECT_EQ(Owner->ComponentCount(), 1);
  ASSERT_FALSE(First->Seen.empty());
  // First never asked to be told about Second; having the same owner is enough.
  EXPECT_EQ(First->Seen.back().first, Second);
  EXPECT_EQ(First->Seen.back().second, opRemove);

  TWatcher Outsider(nullptr);
  // Outsider has no owner in common with First, so it must be registered to hear of First's end.
  // It must also still exist when Owner is deleted below.
  First->FreeNotification(&Outsider);
  delete Owner;  // frees First, which tells Outsider
  ASSERT_EQ(Outsider.Seen.size(), 1u);
  EXPECT_EQ(Outsider.Seen[0].second, opRemove);
}

TEST(StringsTest, SortedListsAndText) {
  TStringList L;
  L.SetSorted(true);
  L.Add(u"b");
  L.Add(u"A");
  L.Add(u"B");
  // "B" equals the "b" already held, and the default setting ignores duplicates, leaving A, b.
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(L[0], u"A");
  L.SetDuplicates(dupError);
  // Changing the setting affects later additions only; "a" now clashes with "A".
  EXPECT_THROW(L.Add(u"a"), EDIRIDIError);
  TStrings T;
  int Changes = 0;
  T.OnChange = [&](TStrings&) { ++Changes; };
  T.SetText(u"one\r\ntwo\nthree");
  // SetText adds three strings inside one batch, so the handler runs once.
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(T.Count(), 3);
  // The mixed line breaks of the input all come back as CR LF, with one after the last string too.
  EXPECT_EQ(T.Text(), u"one\r\ntwo\r\nthree\r\n");
}

TEST(StreamsTest, MemoryStreamReadsWhatWasWritten) {
  TMemoryStream S;
  S.WriteBuffer("hello", 5);
  EXPECT_EQ(S.Size(), 5);
  S.SetPosition(1);
  char Buffer[4] = {};
  S.ReadBuffer(Buffer, 4);
  EXPECT_EQ(std::string(Buffer, 4), "ello");
  // The read above ended at position 5, the end of the stream, so even one more byte is a short
  // read.
  EXPECT_THROW(S.ReadBuffer(Buffer, 1), EDIRIDIError);
}

class TTestConnection : public TCustomConnection {
 public:
  using TCustomConnection::TCustomConnection;
  std::vector<std::string> Log;
  // Stands in for a real connection: the two overrides below set it and GetConnected reports it.
  bool FOpen = false;

 protected:
  bool GetConnected() const override { return FOpen; }
  void DoConnect() override {
    Log.push_back("connect");
    FOpen = true;
  }
  void DoDisconnect() override {
    Log.push_back("disconnect");
    FOpen = false;
  }
};

TEST(CustomConnectionTest, EventsSurroundTheWorkAndLoadingRemembers) {
  TTestConnection C(nullptr);
  C.BeforeConnect = [&](TComponent*) { C.Log.push_back("before connect"); };
  C.AfterConnect = [&](TComponent*) { C.Log.push_back("after connect"); };
  C.BeforeDisconnect = [&](TComponent*) { C.Log.push_back("before disconnect"); };
  C.AfterDisconnect = [&](TComponent*) { C.Log.push_back("after disconnect"); };
  C.SetConnected(true);
  // Already connected, so this adds nothing to the log checked below.
  C.SetConnected(true);
  C.SetConnected(false);
  EXPECT_EQ(C.Log, (std::vector<std::string>{"before connect", "connect", "after connect",
                                             "before disconnect", "disconnect",
                                             "after disconnect"}));
  C.Log.clear();
  C.BeginLoading();
  C.SetConnected(true);
  // While loading, the request is only remembered; no event fires and no connection is made until
  // EndLoading.
  EXPECT_TRUE(C.Log.empty());
  C.EndLoading();
  EXPECT_TRUE(C.Connected());
}

}  // namespace
}  // namespace diridi
