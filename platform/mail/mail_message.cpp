/*
 * Turns a message held as Windows-1252 text into the bytes an SMTP client sends. BuildMessage
 * reads the attachments first, then writes the headers, then the body as base64, and wraps body
 * and files in a multipart container when there are files. Names, addresses and the subject pass
 * through WithoutLineBreaks on their way into a header, by way of EnvelopeAddress, DisplayName,
 * Mailbox or EncodeHeaderText. The caller supplies date, Message-ID and boundary in TMimeParts, so
 * nothing here reads a clock or draws random numbers.
 */
#include "platform/mail/mail_message.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/win1252.h"
#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/format_settings.h"

namespace diridi {

namespace {

constexpr const char* kCRLF = "\r\n";

// LineLength 0 means one unbroken run, as encoded words need. Otherwise a line end goes in when a
// line is full and more input follows, so the result never ends with one: at 76, 57 bytes fill one
// line exactly, and 58 give 76 characters, CR LF and 4 more. Callers add the last line end.
std::string Base64(std::string_view Data, std::size_t LineLength) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  std::size_t OnLine = 0;
  for (std::size_t I = 0; I < Data.size(); I += 3) {
    const std::uint32_t B0 = static_cast<unsigned char>(Data[I]);
    // Bytes past the end count as 0 here and show as "=" below: the single byte "M" (0x4D) gives
    // "TQ==".
    const std::uint32_t B1 = I + 1 < Data.size() ? static_cast<unsigned char>(Data[I + 1]) : 0;
    const std::uint32_t B2 = I + 2 < Data.size() ? static_cast<unsigned char>(Data[I + 2]) : 0;
    const std::uint32_t N = (B0 << 16) | (B1 << 8) | B2;
    Out += kAlphabet[(N >> 18) & 63];
    Out += kAlphabet[(N >> 12) & 63];
    Out += I + 1 < Data.size() ? kAlphabet[(N >> 6) & 63] : '=';
    Out += I + 2 < Data.size() ? kAlphabet[N & 63] : '=';
    OnLine += 4;
    if (LineLength != 0 && OnLine >= LineLength && I + 3 < Data.size()) {
      Out += kCRLF;
      OnLine = 0;
    }
  }
  return Out;
}

// A tab or other control character also makes this false, so such a text goes the encoded way.
// Empty text counts as plain.
bool IsPlainAscii(std::string_view S) {
  for (unsigned char C : S) {
    if (C < 0x20 || C > 0x7E) return false;
  }
  return true;
}

// The result points into S, so the text behind it must outlive the view; callers that cut up a
// cleaned copy keep that copy in a local.
std::string_view Trimmed(std::string_view S) {
  const std::size_t First = S.find_first_not_of(" \t");
  if (First == std::string_view::npos) return {};
  return S.substr(First, S.find_last_not_of(" \t") - First + 1);
}

// A display name as a quoted string, or encoded words.
std::string DisplayName(const AnsiString& Name) {
  const AnsiString Clean = WithoutLineBreaks(Name);
  if (!IsPlainAscii(Clean)) return EncodeHeaderText(Clean);
  std::string Out = "\"";
  for (char C : Clean) {
    // Inside a quoted string these two need a backslash, or a quote in the name would end the
    // string early.
    if (C == '"' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out + "\"";
}

// "Name <address>" or "address" of an entry, ready for a header.
std::string Mailbox(const AnsiString& Entry) {
  const AnsiString Clean = WithoutLineBreaks(Entry);
  const std::size_t Open = Clean.find('<');
  if (Open == AnsiString::npos) return std::string(Trimmed(Clean));
  const std::string_view Name = Trimmed(std::string_view(Clean).substr(0, Open));
  const std::string Address = EnvelopeAddress(Clean);
  if (Name.empty()) return "<" + Address + ">";
  return DisplayName(AnsiString(Name)) + " <" + Address + ">";
}

// An RFC 2231 value: UTF-8 with every byte outside the attribute characters
// as "%XX".
std::string ExtendedValue(const AnsiString& Text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string Out = "UTF-8''";
  // Converted before escaping, so the escapes stand for UTF-8 bytes: the single byte 0xE9 becomes
  // C3 A9 and then "%C3%A9".
  for (unsigned char C : Win1252ToUtf8(Text)) {
    if (std::isalnum(C) != 0 || std::strchr("!#$&+-.^_`|~", C) != nullptr) {
      Out += static_cast<char>(C);
    } else {
      Out += '%';
      Out += kHex[C >> 4];
      Out += kHex[C & 15];
    }
  }
  return Out;
}

std::string ContentTypeOf(const std::string& FileName) {
  const std::size_t Dot = FileName.rfind('.');
  std::string Ext = Dot == std::string::npos ? "" : FileName.substr(Dot + 1);
  // The cast to unsigned char matters: tolower is undefined for the negative values a char above
  // 0x7F can have.
  for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (Ext == "pdf") return "application/pdf";
  if (Ext == "zip") return "application/zip";
  return "application/octet-stream";
}

std::string ReadAttachment(const AnsiString& EnginePath) {
  const std::string Path = EnginePathToOSPath(EnginePath);
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw EDIRIDIError("Cannot read attachment " + EnginePath + ": " + std::strerror(errno));
  std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) throw EDIRIDIError("Cannot read attachment " + EnginePath + ": " + std::strerror(errno));
  return Data;
}

std::string DateHeader(const TMimeParts& Parts) {
  static const TDIRIDIFormatSettings English = DefaultFormatSettings();
  // RFC 5322 fixes the day and month names in English, so the format settings are passed
  // explicitly.
  std::string Text = FormatDateTimeA("ddd, dd mmm yyyy hh:nn:ss ", Parts.Date, English);
  const Integer Offset = Parts.UTCOffsetMinutes;
  // Split from its sign so that quotient and remainder are both positive: -210 gives "-", 3 and
  // 30, hence "-0330". The "% 100" keeps the hours to two digits.
  const Integer Magnitude = Offset < 0 ? -Offset : Offset;
  char Zone[8];
  std::snprintf(Zone, sizeof Zone, "%c%02d%02d", Offset < 0 ? '-' : '+', Magnitude / 60 % 100, Magnitude % 60);
  return Text + Zone;
}

// The body with CR LF line ends.
std::string BodyText(const AnsiString& Body) {
  std::string Out;
  for (std::size_t I = 0; I < Body.size(); ++I) {
    // Dropping every CR and writing CR LF for each LF gives one result for both kinds of input,
    // without doubling the CR of a CR LF pair.
    if (Body[I] == '\r') continue;
    if (Body[I] == '\n') {
      Out += kCRLF;
    } else {
      Out += Body[I];
    }
  }
  return Win1252ToUtf8(Out) + kCRLF;
}

}  // namespace

AnsiString WithoutLineBreaks(const AnsiString& Text) {
  AnsiString Out;
  for (char C : Text) {
    if (C != '\r' && C != '\n') Out += C;
  }
  return Out;
}

std::vector<AnsiString> SplitRecipients(const AnsiString& Recipients) {
  std::vector<AnsiString> Result;
  std::size_t Pos = 0;
  // "<=" lets Pos stand at the end for one last, empty entry, as after a trailing comma; substr
  // accepts that position. The last entry sets Pos to size + 1, which ends the loop.
  while (Pos <= Recipients.size()) {
    std::size_t End = Recipients.find(',', Pos);
    if (End == AnsiString::npos) End = Recipients.size();
    const std::string_view Entry = Trimmed(std::string_view(Recipients).substr(Pos, End - Pos));
    if (!Entry.empty()) Result.emplace_back(Entry);
    Pos = End + 1;
  }
  return Result;
}

std::string EnvelopeAddress(const AnsiString& Entry) {
  const AnsiString Clean = WithoutLineBreaks(Entry);
  const std::size_t Open = Clean.find('<');
  // Searched from "<" on, so a ">" earlier in the text is not taken for the closing one.
  const std::size_t Close = Clean.find('>', Open == AnsiString::npos ? 0 : Open);
  if (Open != AnsiString::npos && Close != AnsiString::npos) {
    return Win1252ToUtf8(Trimmed(std::string_view(Clean).substr(Open + 1, Close - Open - 1)));
  }
  return Win1252ToUtf8(Trimmed(Clean));
}

std::string EncodeHeaderText(const AnsiString& Text) {
  const AnsiString Clean = WithoutLineBreaks(Text);
  // Long plain text is encoded too, because encoding folds it into short lines; what passes
  // unfolded stays, with its header name, below the 998 characters RFC 5322 allows on a line.
  if (IsPlainAscii(Clean) && Clean.size() <= 900) return Clean;
  // Words of at most 45 bytes of UTF-8 (60 of base64), never splitting a
  // character, folded onto lines of their own.
  const std::string Utf8 = Win1252ToUtf8(Clean);
  std::string Out;
  std::size_t Pos = 0;
  while (Pos < Utf8.size()) {
    std::size_t End = std::min(Pos + 45, Utf8.size());
    while (End < Utf8.size() && End > Pos && (static_cast<unsigned char>(Utf8[End]) & 0xC0) == 0x80) --End;
    // The space after CR LF marks a continuation of the same header. Readers drop white space
    // between neighbouring encoded words, so the pieces join without a gap.
    if (!Out.empty()) Out += "\r\n ";
    Out += "=?UTF-8?B?" + Base64(std::string_view(Utf8).substr(Pos, End - Pos), 0) + "?=";
    Pos = End;
  }
  return Out;
}

std::string BuildMessage(const TMailMessage& Message, const TMimeParts& Parts) {
  // Filled before any output is built, so an unreadable file raises before work is spent on the
  // message. All contents are in memory together.
  std::vector<std::pair<std::string, std::string>> Files;
  for (const AnsiString& A : Message.Attachments) {
    std::string Name = EnginePathToOSPath(A);
    // Without a "/" rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    Name = Name.substr(Name.rfind('/') + 1);
    Files.emplace_back(Utf8ToWin1252(Name), ReadAttachment(A));
  }

  std::string Out;
  auto Header = [&Out](const std::string& Name, const std::string& Value) { Out += Name + ": " + Value + kCRLF; };
  Header("Date", DateHeader(Parts));
  Header("Message-ID", "<" + Parts.MessageID + ">");
  const std::string From = "<" + EnvelopeAddress(Message.FromAddress) + ">";
  Header("From", Message.FromName.empty() ? From : DisplayName(Message.FromName) + " " + From);
  // Tested after cleaning and trimming, so a value of blanks or line breaks alone gives no header.
  if (!Trimmed(WithoutLineBreaks(Message.ReplyTo)).empty()) Header("Reply-To", Mailbox(Message.ReplyTo));
  std::string To;
  for (const AnsiString& R : SplitRecipients(Message.Recipients)) To += (To.empty() ? "" : ",\r\n ") + Mailbox(R);
  Header("To", To);
  Header("Subject", EncodeHeaderText(Message.Subject));
  if (Message.HighestPriority) {
    Header("X-Priority", "1");
    Header("Importance", "High");
  }
  Header("MIME-Version", "1.0");

  // Begins with its own headers, so it serves both forms: without files they continue the
  // message's headers, with files they head the first part. The doubled line end is the blank line
  // before the content.
  const std::string TextPart = std::string("Content-Type: text/plain; charset=UTF-8") + kCRLF +
                               "Content-Transfer-Encoding: base64" + kCRLF + kCRLF +
                               Base64(BodyText(Message.Body), 76) + kCRLF;
  if (Files.empty()) {
    Out += TextPart;
    return Out;
  }
  Header("Content-Type", "multipart/mixed; boundary=\"" + Parts.Boundary + "\"");
  Out += kCRLF;
  Out += "This is a multi-part message in MIME format.\r\n";
  Out += "--" + Parts.Boundary + kCRLF + TextPart;
  for (const auto& [Name, Data] : Files) {
    Out += "--" + Parts.Boundary + kCRLF;
    // A name with a quote, a backslash or a character outside printable ASCII takes the RFC 2231
    // form, so the quoted form needs no escaping.
    const bool Plain = IsPlainAscii(Name) && Name.find_first_of("\"\\") == std::string::npos;
    Out += "Content-Type: " + ContentTypeOf(Name) + kCRLF;
    Out += "Content-Transfer-Encoding: base64" + std::string(kCRLF);
    Out += "Content-Disposition: attachment; " + (Plain ? "filename=\"" + Name + "\"" : "filename*=" + ExtendedValue(Name)) + kCRLF;
    Out += kCRLF;
    Out += Base64(Data, 76) + kCRLF;
  }
  Out += "--" + Parts.Boundary + "--" + kCRLF;
  return Out;
}

}  // namespace diridi
