/*
 * Trims, cuts, repeats, searches and replaces in null-terminated strings, handing back new strings
 * or numbers. A null pointer counts as an empty string. StrReplaceAll reserves its result through
 * StrReplacedLength, which counts matches with StrOccurrences; these scans must keep finding the
 * same matches, left to right without overlap, for the length to be right.
 */
#include "engine/foundation/text/cstring_routines.h"

#include <cstring>
#include <string_view>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/text/string_routines.h"

namespace diridi {

namespace {

std::string_view View(const char* S) { return S != nullptr ? std::string_view(S) : std::string_view(); }

}  // namespace

AnsiString StrTrimChar(const char* S, char Ch) {
  std::string_view V = View(S);
  const size_t First = V.find_first_not_of(Ch);
  if (First == std::string_view::npos) return AnsiString();
  const size_t Last = V.find_last_not_of(Ch);
  return AnsiString(V.substr(First, Last - First + 1));
}

AnsiString StrTrimLeftChar(const char* S, char Ch) {
  std::string_view V = View(S);
  const size_t First = V.find_first_not_of(Ch);
  return First == std::string_view::npos ? AnsiString() : AnsiString(V.substr(First));
}

AnsiString StrTrimRightChar(const char* S, char Ch) {
  std::string_view V = View(S);
  const size_t Last = V.find_last_not_of(Ch);
  return Last == std::string_view::npos ? AnsiString() : AnsiString(V.substr(0, Last + 1));
}

AnsiString StrLeftN(const char* S, Integer N) {
  if (N <= 0) return AnsiString();
  return AnsiString(View(S).substr(0, static_cast<size_t>(N)));
}

// Gives an empty string when S is shorter than N, where StrLeftN gives the whole text: "abc" with
// 5 yields "" here and "abc" there.
AnsiString StrRightN(const char* S, Integer N) {
  std::string_view V = View(S);
  if (N <= 0 || V.size() < static_cast<size_t>(N)) return AnsiString();
  return AnsiString(V.substr(V.size() - static_cast<size_t>(N)));
}

// Counts below 2, negative ones included, are passed on as 1.
AnsiString StrReplicate(const char* S, Integer N) { return ReplicateStr(View(S), N < 2 ? 1 : N); }

Integer StrPosIndex(const char* Sub, const char* S) {
  std::string_view VSub = View(Sub);
  if (VSub.empty() || S == nullptr) return 0;
  // Step by characters, so a match never starts on a trail byte.
  const char* P = S;
  while (*P != 0) {
    // The comparison stops at the terminator of S, so a Sub longer than the rest is not read past
    // the end. The result is a byte position from 1; 0 means not found.
    if (std::strncmp(P, VSub.data(), VSub.size()) == 0) return static_cast<Integer>(P - S + 1);
    NextCharPtr(true, P);
  }
  return 0;
}

size_t StrOccurrences(const char* Sub, const char* S) {
  std::string_view VSub = View(Sub);
  std::string_view V = View(S);
  if (VSub.empty()) return 0;
  size_t Count = 0;
  // Continues after the whole match, so "aa" occurs twice in "aaaa", not three times.
  for (size_t P = V.find(VSub); P != std::string_view::npos; P = V.find(VSub, P + VSub.size()))
    ++Count;
  return Count;
}

size_t StrReplacedLength(const char* Sub, const char* Replacement, const char* S) {
  const size_t Occurrences = StrOccurrences(Sub, S);
  const size_t SubLen = View(Sub).size();
  const size_t RepLen = View(Replacement).size();
  // Cannot wrap below zero, because the counted matches do not overlap.
  const size_t Kept = View(S).size() - Occurrences * SubLen;
  // Dividing the room left avoids the overflow that multiplying first could cause.
  if (Occurrences != 0 && RepLen > (AnsiString().max_size() - Kept) / Occurrences)
    throw EDIRIDIError("The replaced text is too long");
  return Kept + Occurrences * RepLen;
}

AnsiString StrReplaceAll(const char* Sub, const char* Replacement, const char* S) {
  std::string_view VSub = View(Sub);
  std::string_view VRep = View(Replacement);
  std::string_view V = View(S);
  if (VSub.empty() || VSub == VRep) return AnsiString(V);
  AnsiString Out;
  Out.reserve(StrReplacedLength(Sub, Replacement, S));
  size_t From = 0;
  // Searches the source, not Out, so a replacement containing Sub is not replaced again.
  for (size_t P = V.find(VSub); P != std::string_view::npos; P = V.find(VSub, From)) {
    Out.append(V.substr(From, P - From));
    Out.append(VRep);
    From = P + VSub.size();
  }
  Out.append(V.substr(From));
  return Out;
}

}  // namespace diridi
