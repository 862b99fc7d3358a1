/*
 * Drives TDIRIDIObjectList through its public calls and judges it by what it returns, throws and
 * frees. Tests put one-letter objects into a list, change it, then compare the letters Names reads
 * back and the order in which the objects' destructors logged themselves in the fixture's Freed.
 * Because Freed belongs to the fixture, it outlives lists made in a test body and can be read
 * after an inner block has destroyed its list. The flag given to the constructor decides
 * ownership: true makes the list delete its objects, false leaves that to the test.
 */
#include "engine/foundation/containers/object_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"

namespace diridi {
namespace {

// A named object that logs its own freeing.
class TNamed : public TDIRIDIBaseObject {
 public:
  // A null Freed switches the logging off, which suits objects on the stack that no test tracks.
  TNamed(std::string Name, std::vector<std::string>* Freed) : Name(std::move(Name)), FFreed(Freed) {}
  ~TNamed() override {
    if (FFreed != nullptr) FFreed->push_back(Name);
  }
  std::string Name;

 private:
  std::vector<std::string>* FFreed;
};

// Shows an empty entry as "-", so two objects followed by five empty entries read "ab-----". The
// cast is unchecked: the list may hold nothing but TNamed objects.
std::string Names(const TDIRIDIObjectList& List) {
  std::string Result;
  for (Integer I = 0; I < List.Count(); ++I) {
    auto* Obj = static_cast<TNamed*>(List.GetObject(I));
    Result += Obj == nullptr ? "-" : Obj->Name;
  }
  return Result;
}

class ObjectListTest : public ::testing::Test {
 protected:
  // The new objects have no owner but the list, so filling a non-owning one this way would leak
  // them.
  TDIRIDIObjectList* Fill(TDIRIDIObjectList& List, const std::string& Letters) {
    for (char C : Letters) List.Add(new TNamed(std::string(1, C), &Freed));
    return &List;
  }
  std::vector<std::string> Freed;
};

TEST_F(ObjectListTest, AddInsertFirstLastFind) {
  TDIRIDIObjectList List(true);
  EXPECT_EQ(List.First(), nullptr);
  EXPECT_EQ(List.Last(), nullptr);
  Fill(List, "ac");
  auto* B = new TNamed("b", &Freed);
  List.Insert(1, B);
  List.Insert(3, new TNamed("d", &Freed));  // at Count: appends
  EXPECT_EQ(Names(List), "abcd");
  EXPECT_EQ(static_cast<TNamed*>(List.First())->Name, "a");
  EXPECT_EQ(static_cast<TNamed*>(List.Last())->Name, "d");
  EXPECT_EQ(List.Find(B), 1);
  TNamed Stranger("x", nullptr);
  EXPECT_EQ(List.Find(&Stranger), -1);
}

TEST_F(ObjectListTest, ShrinkingCountFreesFromTheEndAndGrowingAddsEmptyEntries) {
  {
    TDIRIDIObjectList List(true);
    Fill(List, "abcde");
    List.SetCount(2);
    EXPECT_EQ(Freed, (std::vector<std::string>{"e", "d", "c"}));
    List.SetCount(7);
    EXPECT_EQ(Names(List), "ab-----");
    EXPECT_THROW(List.SetCount(-1), EDIRIDIError);
  }
  // Destroying the list also frees from the end, b before a; the five empty entries log nothing.
  EXPECT_EQ(Freed, (std::vector<std::string>{"e", "d", "c", "b", "a"}));
}

TEST_F(ObjectListTest, DeleteFreesOnlyWhenOwningAndExtractNever) {
  // Declared outside the block so that the objects outlive the list, and Freed can be checked
  // before Keep itself frees them.
  std::vector<std::unique_ptr<TNamed>> Keep;
  {
    TDIRIDIObjectList NotOwning(false);
    for (const char* N : {"a", "b", "c"}) {
      Keep.push_back(std::make_unique<TNamed>(N, &Freed));
      NotOwning.Add(Keep.back().get());
    }
    NotOwning.Delete(0);
    EXPECT_TRUE(NotOwning.Remove(Keep[1].get()));
    NotOwning.Clear();
  }
  EXPECT_TRUE(Freed.empty());

  TDIRIDIObjectList Owning(true);
  Fill(Owning, "abcd");
  Owning.Delete(1);
  EXPECT_EQ(Freed, (std::vector<std::string>{"b"}));
  // After Delete(1) the list reads "acd". Extract(0) hands a back alive, and the unique_ptr
  // becomes its owner.
  std::unique_ptr<TDIRIDIBaseObject> Taken(Owning.Extract(0));
  EXPECT_EQ(static_cast<TNamed*>(Taken.get())->Name, "a");
  EXPECT_EQ(Names(Owning), "cd");
  TDIRIDIBaseObject* D = Owning.GetObject(1);
  EXPECT_TRUE(Owning.Remove(D));
  EXPECT_FALSE(Owning.Remove(D));
  EXPECT_EQ(Freed, (std::vector<std::string>{"b", "d"}));
}

// Despite its name, Exchange takes the entry out and inserts it at NewIndex, shifting those
// between. For 0 to 2, "abcd" becomes "bcd" and then "bcad"; a swap would give "cbad".
TEST_F(ObjectListTest, ExchangeMovesAnEntryToTheNewPosition) {
  struct TCase {
    Integer Index, NewIndex;
    const char* Expected;
  };
  for (const TCase& C : {TCase{0, 2, "bcad"}, TCase{2, 0, "cabd"}, TCase{3, 0, "dabc"},
                         TCase{1, 1, "abcd"}, TCase{0, 3, "bcda"}}) {
    TDIRIDIObjectList List(true);
    Fill(List, "abcd");
    List.Exchange(C.Index, C.NewIndex);
    EXPECT_EQ(Names(List), C.Expected) << C.Index << "->" << C.NewIndex;
    EXPECT_EQ(List.Count(), 4);
  }
  // Five cases of four objects each: no move lost an object or freed one twice.
  EXPECT_EQ(Freed.size(), 20u);
}

TEST_F(ObjectListTest, IndexesOutsideTheListRaise) {
  TDIRIDIObjectList List(true);
  Fill(List, "ab");
  // Stays the test's own: a call that throws must not have taken it, or the delete at the end
  // would free it a second time.
  auto* Loose = new TNamed("z", &Freed);
  EXPECT_THROW(List.GetObject(2), EDIRIDIError);
  EXPECT_THROW(List.GetObject(-1), EDIRIDIError);
  EXPECT_THROW(List.SetObject(2, Loose), EDIRIDIError);
  // Insert accepts an index equal to Count, here 2, so 3 is the first one refused.
  EXPECT_THROW(List.Insert(3, Loose), EDIRIDIError);
  EXPECT_THROW(List.Delete(2), EDIRIDIError);
  EXPECT_THROW(List.Extract(-1), EDIRIDIError);
  EXPECT_THROW(List.Exchange(0, 2), EDIRIDIError);
  try {
    List.GetObject(5);
    FAIL() << "no error";
  } catch (const EDIRIDIError& E) {
    EXPECT_EQ(E.Message(), "List index out of bounds (5)");
  }
  EXPECT_EQ(Names(List), "ab");
  delete Loose;
}

TEST_F(ObjectListTest, SetObjectDoesNotFreeWhatItReplaces) {
  TDIRIDIObjectList List(true);
  Fill(List, "ab");
  // Takes over the object before it is replaced, as nothing else would free it afterwards.
  std::unique_ptr<TDIRIDIBaseObject> Old(List.GetObject(0));
  List.SetObject(0, new TNamed("x", &Freed));
  EXPECT_TRUE(Freed.empty());
  EXPECT_EQ(Names(List), "xb");
}

TEST_F(ObjectListTest, CapacityGrowsInQuantaOf256AndNeverShrinks) {
  TDIRIDIObjectList List(false);
  EXPECT_EQ(List.Capacity(), 0);
  // One object can fill many entries only because the list does not own it.
  TNamed Shared("s", nullptr);
  List.Add(&Shared);
  EXPECT_EQ(List.Capacity(), 256);
  for (int I = 1; I < 256; ++I) List.Add(&Shared);
  EXPECT_EQ(List.Capacity(), 256);
  List.Add(&Shared);
  EXPECT_EQ(List.Capacity(), 512);
  // 1000 entries need four blocks of 256, hence 1024.
  List.SetCount(1000);
  EXPECT_EQ(List.Capacity(), 1024);
  List.Clear();
  EXPECT_EQ(List.Capacity(), 1024);
}

Integer CompareNames(TDIRIDIBaseObject* A, TDIRIDIBaseObject* B) {
  const std::string& X = static_cast<TNamed*>(A)->Name;
  const std::string& Y = static_cast<TNamed*>(B)->Name;
  return X < Y ? -1 : (X == Y ? 0 : 1);
}

TEST_F(ObjectListTest, SortOrdersByTheComparison) {
  for (const char* Letters : {"", "a", "ba", "dcba", "qwertyuiopasdfghjklzxcvbnm", "abcabcabc"}) {
    TDIRIDIObjectList List(true);
    Fill(List, Letters);
    List.Sort(CompareNames);
    std::string Expected = Letters;
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Names(List), Expected);
  }
}

TEST_F(ObjectListTest, SortSurvivesAComparisonThatIsNoOrder) {
  TDIRIDIObjectList List(true);
  Fill(List, "hgfedcba");
  // Calls everything smaller, itself included; a sort without bounds would
  // walk off the list.
  List.Sort([](TDIRIDIBaseObject*, TDIRIDIBaseObject*) { return -1; });
  EXPECT_EQ(List.Count(), 8);
  // Values other than -1 and 1 count as equal: nothing moves out of order.
  List.Sort([](TDIRIDIBaseObject*, TDIRIDIBaseObject*) { return 5; });
  EXPECT_EQ(List.Count(), 8);
}

TEST_F(ObjectListTest, AssignCopiesReferencesButRefusesToShareOwnedObjects) {
  TDIRIDIObjectList Owning(true);
  Fill(Owning, "abc");
  TDIRIDIObjectList View(false);
  View.Assign(Owning);
  EXPECT_EQ(Names(View), "abc");
  View.Assign(View);
  EXPECT_EQ(Names(View), "abc");

  TDIRIDIObjectList OtherOwner(true);
  Fill(OtherOwner, "z");
  // Two owners would delete the same objects. The refusal comes before the target is cleared, so
  // "z" is still there.
  EXPECT_THROW(OtherOwner.Assign(Owning), EDIRIDIError);
  EXPECT_EQ(Names(OtherOwner), "z");
  TDIRIDIObjectList Empty(true);
  OtherOwner.Assign(Empty);  // nothing to share: just clears
  EXPECT_EQ(OtherOwner.Count(), 0);
  EXPECT_EQ(Freed, (std::vector<std::string>{"z"}));
}

}  // namespace
}  // namespace diridi
