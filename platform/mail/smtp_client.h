// Sending a message to an SMTP server (libcurl).
//
// The connection: host and port from the caller (port 0: 465 for implicit
// TLS, else 25); no TLS, TLS from the first byte (implicit), or STARTTLS
// after EHLO. Once STARTTLS is chosen it is required: a server that does
// not offer it is a connection failure, never a fallback to plain text.
// TLS is 1.2 or later and the server's certificate is verified against the
// system's trust store (or CAFile when given) and the host name, unless the
// caller turns verification off explicitly. A user name makes the client
// log in with AUTH LOGIN; without one it does not log in.
//
// Time limits: connecting (TCP and TLS) gives up after ConnectTimeout
// seconds (10), and a transfer or a reply that stalls for StallTimeout
// seconds (60) ends the send; one attempt, no retries.
//
// The outcome tells connecting from sending: mrConnectFailed for a failure
// before the client logs in or names the sender (name lookup, TCP, TLS,
// certificate, greeting, EHLO, STARTTLS); mrSendFailed for one from then on
// (login, sender, recipients, data) and for a message that cannot be sent at all (no
// recipient, an attachment file that cannot be read). ErrorText is libcurl's
// text (or this layer's) for the failure.
//
// Blocks the calling thread for the whole send. Any thread.
#pragma once

#include <string>

#include "engine/foundation/base_types.h"
#include "platform/mail/mail_message.h"

namespace diridi {

enum TMailSecurity { msNone, msImplicitTLS, msStartTLS };

struct TMailServer {
  AnsiString Host;
  Integer Port = 0;
  TMailSecurity Security = msNone;
  AnsiString UserName;
  AnsiString Password;
  bool VerifyCertificate = true;
  std::string CAFile;  // OS path; empty: the system's trust store
  Integer ConnectTimeout = 10;
  Integer StallTimeout = 60;
};

enum TMailOutcome { mrSent, mrConnectFailed, mrSendFailed };

struct TMailResult {
  TMailOutcome Outcome = mrSendFailed;
  std::string ErrorText;
  bool Sent() const { return Outcome == mrSent; }
};

TMailResult SendMail(const TMailServer& Server, const TMailMessage& Message);

}  // namespace diridi
