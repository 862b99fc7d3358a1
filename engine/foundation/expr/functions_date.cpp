// Dates, times, CAST and the CURRENT_ values.
#include <cmath>

#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/expr/functions.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"

namespace diridi {

namespace {

// Evaluates the EXTRACT parts, the splitting of a millisecond count, CAST and the current date,
// time, timestamp and GUID. EvaluateDateFunction chooses by the token's operator, evaluates
// argument 0 where one is needed and writes the result into the same token. It returns false, with
// the token untouched, when the operator belongs elsewhere. A missing argument gives NULL. The
// constant is 2^63, the limit a double is held against before it becomes a LargeInt.
constexpr double kTwo63 = 9223372036854775808.0;

// YEARSFROMMSECS .. MSECSFROMMSECS: the count cut toward zero to 64 bits.
void SplitMSecs(TDIRIDIExprToken& Token, const TDIRIDIExprToken& A) {
  LargeInt MSecs = 0;
  if (IsIntegerType(A.DataType)) {
    MSecs = ReadIntegerValue(A.DataType, A.Value());
  } else {
    const double Whole = std::trunc(NumericValueToFloat(A.DataType, A.Value()));
    // The test is negated so that a NaN, which fails both comparisons, raises too. The upper bound
    // is exclusive because 2^63 itself does not fit a LargeInt, while -2^63 does.
    if (!(Whole >= -kTwo63 && Whole < kTwo63)) RaiseFloatInvalidOperation();
    MSecs = static_cast<LargeInt>(Whole);
  }
  Integer Result = 0;
  switch (Token.TokenOperator) {
    case eoMSECSYEARS:
      Result = MsecsToYears(MSecs);
      break;
    case eoMSECSDAYS:
      Result = MsecsToDays(MSecs);
      break;
    case eoMSECSHOURS:
      Result = MsecsToHours(MSecs);
      break;
    case eoMSECSMINS:
      Result = MsecsToMinutes(MSecs);
      break;
    case eoMSECSSECS:
      Result = MsecsToSeconds(MSecs);
      break;
    // The caller admits just the range eoMSECSYEARS to eoMSECSMSECS, so what is left here is the
    // milliseconds case.
    default:
      Result = MsecsToMsecs(MSecs);
      break;
  }
  SetIntegerValue(Token, Result);
}

void CurrentValue(TDIRIDIExprToken& Token) {
  const TDateTime Now = CurrentDateTime();
  switch (Token.TokenOperator) {
    case eoCURDATE:
      // Dates and times are stored as 4-byte integers, the timestamp below as an 8-byte float; the
      // room asked for must match the Put call.
      PutIntegerValue(ValueRoom(Token, 4), DateTimeToStoredDate(Now));
      return;
    case eoCURTIME:
      PutIntegerValue(ValueRoom(Token, 4), DateTimeToStoredTime(Now));
      return;
    case eoCURTIMESTAMP:
      PutFloatValue(ValueRoom(Token, 8), DateTimeToStoredTimestamp(Now));
      return;
    default:
      SetTextValue(Token, NewGUIDStr(), false);
      return;
  }
}

}  // namespace

// Operand must already be evaluated. The part to take is read from Result.TokenOperator, so Result
// has to be the EXTRACT token itself. A part the operand's type lacks gives 0, not NULL: the hour
// of a DATE is 0.
void EvaluateExtractFunction(TDIRIDIExprToken& Operand, TDIRIDIExprToken& Result) {
  if (Operand.IsNull) {
    SetNullValue(Result);
    return;
  }
  TDIRIDITimeStamp Stamp;
  bool HasDate = false;
  bool HasTime = false;
  switch (Operand.DataType) {
    case DIRIDI_DATE:
      Stamp.Date = GetIntegerValue(Operand.Value());
      HasDate = true;
      break;
    case DIRIDI_TIME:
      Stamp.Time = GetIntegerValue(Operand.Value());
      HasTime = true;
      break;
    case DIRIDI_TIMESTAMP:
      // A timestamp that cannot be converted leaves both flags false, so its parts come out as 0.
      HasDate = HasTime = TryMSecsToTimeStamp(GetFloatValue(Operand.Value()), Stamp);
      break;
    default:
      break;
  }
  // Both halves are decoded even when one was not set; the flags keep parts of the unset half from
  // being used.
  const TDIRIDIDateParts Parts = DecodeTimeStamp(Stamp);
  Integer Value = 0;
  switch (Result.TokenOperator) {
    case eoEXTRACTYEAR:
      if (HasDate) Value = static_cast<Integer>(Parts.Year);
      break;
    case eoEXTRACTMONTH:
      if (HasDate) Value = Parts.Month;
      break;
    case eoEXTRACTDAY:
      if (HasDate) Value = Parts.Day;
      break;
    case eoEXTRACTWEEK:
      if (HasDate) Value = IsoWeekOfYear(StoredDateToDateTime(Stamp.Date));
      break;
    case eoEXTRACTDAYOFWEEK:
      if (HasDate) Value = IsoDayOfWeek(StoredDateToDateTime(Stamp.Date));
      break;
    case eoEXTRACTDAYOFYEAR:
      if (HasDate) Value = DayOfYear(StoredDateToDateTime(Stamp.Date));
      break;
    case eoEXTRACTHOUR:
      if (HasTime) Value = Parts.Hour;
      break;
    case eoEXTRACTMINUTE:
      if (HasTime) Value = Parts.Min;
      break;
    case eoEXTRACTSECOND:
      if (HasTime) Value = Parts.Sec;
      break;
    case eoEXTRACTMSECOND:
      if (HasTime) Value = Parts.MSec;
      break;
    default:
      break;
  }
  SetIntegerValue(Result, Value);
}

bool EvaluateDateFunction(TDIRIDIExprToken& Token, const TDIRIDIEvalContext& Context) {
  const TDIRIDIExprOperator Operator = Token.TokenOperator;
  // The range tests here and below rely on the enum order: an operator placed between these bounds
  // would be taken for one of the group.
  if (Operator >= eoEXTRACTYEAR && Operator <= eoEXTRACTMSECOND) {
    TDIRIDIExprToken* A = EvaluateArgument(Token, 0, Context);
    if (A == nullptr) {
      SetNullValue(Token);
    } else {
      EvaluateExtractFunction(*A, Token);
    }
    return true;
  }
  if (Operator >= eoMSECSYEARS && Operator <= eoMSECSMSECS) {
    TDIRIDIExprToken* A = EvaluateArgument(Token, 0, Context);
    // SplitMSecs reads the value without a NULL test, so NULL is settled here;
    // EvaluateExtractFunction tests for itself.
    if (A == nullptr || A->IsNull) {
      SetNullValue(Token);
    } else {
      SplitMSecs(Token, *A);
    }
    return true;
  }
  switch (Operator) {
    case eoCAST: {
      TDIRIDIExprToken* A = EvaluateArgument(Token, 0, Context);
      // A missing argument is settled here, while one whose value is NULL goes on to
      // CastTokenValue.
      if (A == nullptr) {
        SetNullValue(Token);
      } else {
        CastTokenValue(Token, *A);
      }
      return true;
    }
    case eoCURDATE:
    case eoCURTIME:
    case eoCURTIMESTAMP:
    case eoCURGUID:
      CurrentValue(Token);
      return true;
    default:
      return false;
  }
}

}  // namespace diridi
