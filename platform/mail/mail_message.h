// An e-mail message and its Internet form (RFC 5322 with MIME).
//
// Texts are Windows-1252, as the programs hold them; the message carries
// them as UTF-8: header texts that are not plain ASCII as RFC 2047 encoded
// words, attachment file names as RFC 2231 parameters, the body as base64
// text/plain in UTF-8. Every message carries Date and Message-ID.
//
// Safety: CR and LF are removed from every header value and envelope
// address before use, so no text of a caller adds a header or a command.
//
// The recipient text is a list separated by ","; each entry is trimmed,
// empty entries are dropped ("a@x, b@y ," gives two). An entry may be
// "Name <address>"; the envelope takes the address inside "<>".
//
// Highest priority adds "X-Priority: 1" and "Importance: High".
//
// Attachments are files named by engine paths (the engine's path mapping
// gives the file); each is sent as it is, under its bare file name.
//
// Pure apart from reading the attachment files. Any thread.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

struct TMailMessage {
  AnsiString FromAddress;
  AnsiString FromName;
  AnsiString ReplyTo;
  AnsiString Recipients;
  AnsiString Subject;
  bool HighestPriority = false;
  AnsiString Body;  // lines separated by CR LF or LF
  std::vector<AnsiString> Attachments;
};

// The trimmed, non-empty entries of a recipient text.
std::vector<AnsiString> SplitRecipients(const AnsiString& Recipients);
// The address of an entry: the text inside "<>", else the entry; without
// CR and LF.
std::string EnvelopeAddress(const AnsiString& Entry);
// Text without CR and LF.
AnsiString WithoutLineBreaks(const AnsiString& Text);
// A header text as UTF-8 encoded words when it is not plain ASCII.
std::string EncodeHeaderText(const AnsiString& Text);

struct TMimeParts {
  TDateTime Date = 0;            // local time of the message
  Integer UTCOffsetMinutes = 0;  // of that local time
  std::string MessageID;         // without "<>"
  std::string Boundary;
};

// The message's bytes with CR LF line ends. Raises EDIRIDIError "Cannot read
// attachment %s: %s" when a file cannot be read.
std::string BuildMessage(const TMailMessage& Message, const TMimeParts& Parts);

}  // namespace diridi
