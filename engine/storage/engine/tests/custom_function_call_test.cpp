// Custom functions end to end: a filter text that calls a function the
// application registered is parsed, verified, prepared and evaluated with
// the engine manager installed, and the manager's hook sees the arguments
// as the fields of a record.
#include "engine/storage/engine/custom_function_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/tests/filter_table_support.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {
namespace {

// ---- The application's side: its functions and what its hook saw ----

TDIRIDIFunctionDefinition Define(const char* Name, Byte ResultType, Byte ResultSubType,
                                 std::vector<std::pair<Byte, Byte>> Params) {
  TDIRIDIFunctionDefinition D;
  D.SetName(Name);
  D.ResultType = ResultType;
  D.ResultSubType = ResultSubType;
  for (std::size_t I = 0; I < Params.size(); ++I) {
    D.SetParam(static_cast<Integer>(I + 1), Params[I].first, Params[I].second);
  }
  return D;
}

// Label(text, number): "<text>-<number>", no result when either is absent.
// NoteLength(memo): the memo's length. Broken(number): fails as Failure says.
void GetFunctions(void*, std::vector<TDIRIDIFunctionDefinition>& Definitions, Integer) {
  Definitions.push_back(
      Define("Label", DIRIDI_STRING, 0, {{DIRIDI_STRING, 0}, {DIRIDI_INTEGER, 0}}));
  Definitions.push_back(Define("NoteLength", DIRIDI_INTEGER, 0, {{DIRIDI_BLOB, DIRIDI_MEMO}}));
  Definitions.push_back(Define("Broken", DIRIDI_INTEGER, 0, {{DIRIDI_INTEGER, 0}}));
}

enum class TFailure { None, Throws, RaisesEngineError, NoResult, ShortResult };

struct TSeenParam {
  TDIRIDIFieldDefinition Definition;
  std::vector<Byte> Slot;  // presence byte and value bytes
  std::optional<std::string> Blob;
};

struct THookLog {
  int Calls = 0;
  AnsiString Name;
  Integer ParamCount = 0;
  Integer MaxParamPos = 0;
  std::vector<TSeenParam> Params;
  TFailure Failure = TFailure::None;
};

std::vector<Byte> IntegerResult(Integer Value) {
  std::vector<Byte> Bytes(4);
  PutInt32LE(Bytes.data(), Value);
  return Bytes;
}

void FunctionHook(void* ClientData, const AnsiString& FunctionName, Integer ParamCount,
                  const TDIRIDIFieldDefinition* const* ParamDefinitions, Integer MaxParamPos,
                  const Byte* ParamBuffer, const Byte* const* ParamBlobs, Byte,
                  Byte, std::optional<std::vector<Byte>>& Result) {
  auto& Log = *static_cast<THookLog*>(ClientData);
  ++Log.Calls;
  Log.Name = FunctionName;
  Log.ParamCount = ParamCount;
  Log.MaxParamPos = MaxParamPos;
  Log.Params.clear();
  for (Integer I = 0; I < ParamCount; ++I) {
    const TDIRIDIFieldDefinition& D = *ParamDefinitions[I];
    TSeenParam Seen{D, {}, {}};
    const Byte* Slot = ParamBuffer + D.Offset;
    Seen.Slot.assign(Slot, Slot + 1 + D.DataSize);
    if (ParamBlobs[I] != nullptr) {
      Seen.Blob = std::string(reinterpret_cast<const char*>(ParamBlobs[I]),
                              static_cast<std::size_t>(GetInt32LE(Slot + 1)));
    }
    Log.Params.push_back(std::move(Seen));
  }
  const auto Present = [&](Integer I) { return ParamBuffer[ParamDefinitions[I]->Offset] == 1; };
  const auto Value = [&](Integer I) { return ParamBuffer + ParamDefinitions[I]->Offset + 1; };
  if (FunctionName == "LABEL") {
    if (!Present(0) || !Present(1)) return;
    const std::string Text = std::string(reinterpret_cast<const char*>(Value(0))) + "-" +
                             std::to_string(GetInt32LE(Value(1)));
    Result = std::vector<Byte>(Text.begin(), Text.end());
    Result->push_back(0);
  } else if (FunctionName == "NOTELENGTH") {
    if (Present(0)) Result = IntegerResult(static_cast<Integer>(Log.Params[0].Blob->size()));
  } else if (FunctionName == "BROKEN") {
    switch (Log.Failure) {
      case TFailure::None:
        Result = IntegerResult(1);
        break;
      case TFailure::Throws:
        throw std::runtime_error("the application's function failed");
      case TFailure::RaisesEngineError:
        GetEngineManager().RaiseError(DIRIDI_INVALIDFILTER);
      case TFailure::NoResult:
        break;
      case TFailure::ShortResult:
        Result = std::vector<Byte>{7, 0};
        break;
    }
  }
}

// ---- A table of three columns and its records ----

// Column values by upper-case name; a missing column is NULL. Text and
// memo values are kept without their zero byte.
using TRecord = std::map<std::string, std::string>;

void ReadColumn(void*, void* RecordArgument, TDIRIDIExprToken& Token) {
  const TRecord& Record = *static_cast<const TRecord*>(RecordArgument);
  const auto Found = Record.find(AsciiUpperText(Token.FieldName));
  if (Found == Record.end()) {
    Token.SetDataSize(Token.DataType == DIRIDI_INTEGER ? 4 : 1);
    std::memset(Token.Value(), 0, static_cast<std::size_t>(Token.DataSize()));
    Token.IsNull = true;
    return;
  }
  Token.IsNull = false;
  if (Token.DataType == DIRIDI_INTEGER) {
    Token.SetDataSize(4);
    PutInt32LE(Token.Value(), std::stoi(Found->second));
    return;
  }
  // Text and memos end with a zero byte, which their size counts.
  Token.SetDataSize(static_cast<Integer>(Found->second.size() + 1));
  std::memcpy(Token.Value(), Found->second.c_str(), Found->second.size() + 1);
}

class CustomFunctionCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    M.SetGetCustomFunctionsCallback(nullptr, GetFunctions);
    M.SetCustomFunctionCallback(&FLog, FunctionHook);
    M.Initialize(DIRIDI_DEFAULT_LOCK_FILE_NAME);
  }

  // The filter as a cursor makes it: parsed, verified, prepared.
  TDIRIDIExprTreePtr Filter(const std::string& Text) {
    return FTable.PreparedFilter(Text, ReadColumn);
  }

  bool Matches(const std::string& Text, const TRecord& Record) {
    TDIRIDIExprTreePtr Tree = Filter(Text);
    EvaluateExpression(Tree.get(), const_cast<TRecord*>(&Record), nullptr, ReadColumn, 0);
    return !Tree->IsNull && Tree->Value()[0] != 0;
  }

  TDIRIDIScopedEngineManager Scope;
  TDIRIDIEngineManager& M = Scope.Manager();
  THookLog FLog;
  testing::TColumnTable FTable{{{"Name", DIRIDI_STRING, 21},
                                {"Qty", DIRIDI_INTEGER, 4},
                                {"Notes", DIRIDI_BLOB, 8, DIRIDI_MEMO}}};
};

TEST_F(CustomFunctionCallTest, TheHookSeesTheArgumentsAsTheFieldsOfARecord) {
  EXPECT_TRUE(Matches("label(Name, Qty + 1) = 'ab-8'", {{"NAME", "ab  "}, {"QTY", "7"}}));
  EXPECT_EQ(FLog.Name, "LABEL");
  EXPECT_EQ(FLog.ParamCount, 2);
  EXPECT_EQ(FLog.MaxParamPos, 1023);
  ASSERT_EQ(FLog.Params.size(), 2U);

  const TSeenParam& Name = FLog.Params[0];
  EXPECT_EQ(Name.Definition.FieldNum, 1);
  EXPECT_EQ(Name.Definition.FieldName, "_Name_1");
  EXPECT_EQ(Name.Definition.DataType, DIRIDI_STRING);
  EXPECT_EQ(Name.Definition.DataSize, 5);  // the record's text and its zero byte
  EXPECT_EQ(Name.Definition.Offset, 0);
  // Trailing blanks are gone and the rest of the value is zeros.
  EXPECT_EQ(Name.Slot, (std::vector<Byte>{1, 'a', 'b', 0, 0, 0}));
  EXPECT_FALSE(Name.Blob.has_value());

  const TSeenParam& Qty = FLog.Params[1];
  EXPECT_EQ(Qty.Definition.FieldNum, 2);
  EXPECT_EQ(Qty.Definition.FieldName, "Param_2");
  EXPECT_EQ(Qty.Definition.DataType, DIRIDI_INTEGER);
  EXPECT_EQ(Qty.Definition.DataSize, 4);
  EXPECT_EQ(Qty.Definition.Offset, 6);
  EXPECT_EQ(Qty.Slot, (std::vector<Byte>{1, 8, 0, 0, 0}));

  // Evaluated again for the next record, with the same tree.
  TDIRIDIExprTreePtr Tree = Filter("label(Name, Qty) = 'xyz-42'");
  for (const auto& [Record, Expected] : std::vector<std::pair<TRecord, bool>>{
           {{{"NAME", "xyz"}, {"QTY", "42"}}, true},
           {{{"NAME", "xyz"}, {"QTY", "41"}}, false},
           {{{"NAME", "xyz"}, {"QTY", "42"}}, true}}) {
    EvaluateExpression(Tree.get(), const_cast<TRecord*>(&Record), nullptr, ReadColumn, 0);
    EXPECT_EQ(Tree->Value()[0] != 0, Expected);
  }
}

TEST_F(CustomFunctionCallTest, NullsArriveAbsentAndNoResultIsNull) {
  struct TCase {
    TRecord Record;
    Byte NamePresence;
    Byte QtyPresence;
  };
  const std::vector<TCase> Cases = {
      {{{"QTY", "3"}}, 0, 1},                   // a NULL column
      {{{"NAME", "   "}, {"QTY", "3"}}, 0, 1},  // blanks alone are no text
      {{{"NAME", "a"}}, 1, 0},
  };
  for (const TCase& C : Cases) {
    EXPECT_TRUE(Matches("label(Name, Qty) is null", C.Record));
    ASSERT_EQ(FLog.Params.size(), 2U);
    EXPECT_EQ(FLog.Params[0].Slot[0], C.NamePresence);
    EXPECT_EQ(FLog.Params[1].Slot[0], C.QtyPresence);
  }
  EXPECT_TRUE(Matches("label(Name, Qty) is not null", {{"NAME", "a"}, {"QTY", "0"}}));
}

TEST_F(CustomFunctionCallTest, BlobArgumentsComeThroughTheSideTable) {
  const std::string Note(5000, 'n');
  EXPECT_TRUE(Matches("notelength(Notes) = 5000", {{"NOTES", Note}}));
  ASSERT_EQ(FLog.Params.size(), 1U);
  const TSeenParam& P = FLog.Params[0];
  EXPECT_EQ(P.Definition.FieldName, "_Notes_1");
  EXPECT_EQ(P.Definition.DataType, DIRIDI_BLOB);
  EXPECT_EQ(P.Definition.SubType, DIRIDI_MEMO);
  EXPECT_EQ(P.Definition.DataSize, 8);
  // Presence, the length, and a pointer slot that holds no address.
  EXPECT_EQ(P.Slot, (std::vector<Byte>{1, 0x88, 0x13, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(P.Blob, Note);

  // A text longer than 512 characters goes as a memo too; this one is
  // field-free, so the preparation already calls the function.
  const std::string Long(600, 'L');
  FLog.Calls = 0;
  EXPECT_TRUE(Matches("notelength('" + Long + "') = 600", {}));
  EXPECT_EQ(FLog.Calls, 1);
  EXPECT_EQ(FLog.Params[0].Definition.SubType, DIRIDI_MEMO);
  EXPECT_EQ(FLog.Params[0].Blob, Long);

  // An absent memo reaches the hook without bytes.
  EXPECT_TRUE(Matches("notelength(Notes) is null", {}));
  EXPECT_EQ(FLog.Params[0].Slot[0], 0);
  EXPECT_FALSE(FLog.Params[0].Blob.has_value());
}

TEST_F(CustomFunctionCallTest, AFailingHookGivesNullAndTheFilterGoesOn) {
  const TRecord Record = {{"QTY", "7"}};
  EXPECT_TRUE(Matches("broken(Qty) = 1", Record));
  for (TFailure Failure : {TFailure::Throws, TFailure::RaisesEngineError, TFailure::NoResult,
                           TFailure::ShortResult}) {
    FLog.Failure = Failure;
    EXPECT_TRUE(Matches("broken(Qty) is null and Qty = 7", Record))
        << static_cast<int>(Failure);
  }
  // Without a hook every call is NULL.
  M.SetCustomFunctionCallback(nullptr, nullptr);
  FLog.Calls = 0;
  EXPECT_TRUE(Matches("label(Name, Qty) is null", {{"NAME", "a"}, {"QTY", "1"}}));
  EXPECT_EQ(FLog.Calls, 0);
}

TEST_F(CustomFunctionCallTest, ParametersTooLargeForAFieldDefinitionAreRefused) {
  const TDIRIDIFunctionDefinition& Definition = *M.GetFunctionDefinitionByName("Broken");
  const std::vector<Byte> Buffer(70000, 0);
  std::optional<std::vector<Byte>> Result;
  for (const auto& [Size, Offset] : std::vector<std::pair<Integer, Integer>>{{65536, 0},
                                                                           {4, 65536}}) {
    TDIRIDICustomFunctionParam Param;
    Param.FieldNum = 1;
    Param.DataType = DIRIDI_BYTES;
    Param.DataSize = Size;
    Param.Offset = Offset;
    EXPECT_THROW(CallCustomFunction(M, Definition, {Param}, Buffer.data(), DIRIDI_INTEGER, 0,
                                    Result),
                 EDIRIDIError);
  }
  EXPECT_EQ(FLog.Calls, 0);
}

}  // namespace
}  // namespace diridi
