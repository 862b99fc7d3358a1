/*
 * Sends one message over SMTP through libcurl and reports whether a failure came while connecting
 * or while sending. SendMail checks the recipients and builds the whole message in memory before
 * it touches the network, then hands libcurl the options and blocks in curl_easy_perform. During
 * that call ReadUpload feeds the message out, and WatchCommands sets a flag on the first login or
 * sender command, which decides the outcome of a failure. The buffers and flags those callbacks
 * use are locals of SendMail.
 */
#include "platform/mail/smtp_client.h"

#include <curl/curl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <random>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/win1252.h"
#include "engine/foundation/values/date_time.h"
#include "platform/os/clock.h"

namespace diridi {

namespace {

void InitCurlOnce() {
  static std::once_flag Once;
  // call_once also makes other threads wait until the first has finished, so none gets a handle
  // before libcurl is initialised.
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TUpload {
  const std::string* Data;
  std::size_t Pos = 0;
};

std::size_t ReadUpload(char* Buffer, std::size_t Size, std::size_t Count, void* User) {
  auto* U = static_cast<TUpload*>(User);
  // Takes the smaller of the room offered and the bytes left, so Pos never passes the end. Once
  // all is sent this gives 0, which libcurl takes as the end of the data.
  const std::size_t N = std::min(Size * Count, U->Data->size() - U->Pos);
  std::memcpy(Buffer, U->Data->data() + U->Pos, N);
  U->Pos += N;
  return N;
}

std::string RandomHex(std::size_t Bytes) {
  static std::random_device Device;
  static const char* kHex = "0123456789abcdef";
  std::string Out;
  for (std::size_t I = 0; I < Bytes; ++I) {
    const unsigned B = Device() & 0xFF;
    Out += kHex[B >> 4];
    Out += kHex[B & 15];
  }
  return Out;
}

// Date (the program's clock), Message-ID and boundary of a new message.
TMimeParts NewParts(const TMailMessage& Message) {
  TMimeParts P;
  P.Date = Now();
  const time_t Seconds = time(nullptr);
  tm Local{};
  localtime_r(&Seconds, &Local);
  // tm_gmtoff is in seconds east of UTC and includes summer time: 3600 gives 60, written as
  // "+0100".
  P.UTCOffsetMinutes = static_cast<Integer>(Local.tm_gmtoff / 60);
  const std::string From = EnvelopeAddress(Message.FromAddress);
  const std::size_t At = From.rfind('@');
  // An address without "@", or with nothing after it, still needs a right-hand side for its
  // Message-ID.
  const std::string Domain = At == std::string::npos || At + 1 == From.size() ? "localhost" : From.substr(At + 1);
  P.MessageID = RandomHex(12) + "." + std::to_string(Seconds) + "@" + Domain;
  // "_" is not in the base64 alphabet, so no line of an encoded body or attachment can be mistaken
  // for the boundary.
  P.Boundary = "=_pellmore_" + RandomHex(12);
  return P;
}

// Follows the commands the client sends: from AUTH or MAIL FROM on, the
// server has taken the connection and a failure is one of sending.
int WatchCommands(CURL*, curl_infotype Type, char* Data, std::size_t Size, void* User) {
  if (Type == CURLINFO_HEADER_OUT) {
    const std::string_view Command(Data, Size);
    // rfind from position 0 is a test of the prefix. The flag is only ever set, so later commands
    // leave it standing.
    if (Command.rfind("AUTH ", 0) == 0 || Command.rfind("MAIL FROM", 0) == 0) *static_cast<bool*>(User) = true;
  }
  return 0;
}

// Frees the handle and the recipient list when the send ends.
struct TCurlSend {
  CURL* Curl = curl_easy_init();
  curl_slist* Recipients = nullptr;
  ~TCurlSend() {
    curl_slist_free_all(Recipients);
    if (Curl != nullptr) curl_easy_cleanup(Curl);
  }
};

}  // namespace

TMailResult SendMail(const TMailServer& Server, const TMailMessage& Message) {
  TMailResult Result;
  const std::vector<AnsiString> Recipients = SplitRecipients(Message.Recipients);
  if (Recipients.empty()) {
    // Outcome starts as mrSendFailed, so the early returns need to fill in just the text.
    Result.ErrorText = "No recipients have been specified";
    return Result;
  }
  std::string Data;
  try {
    Data = BuildMessage(Message, NewParts(Message));
  } catch (const EDIRIDIError& E) {
    Result.ErrorText = E.Message();
    return Result;
  }

  InitCurlOnce();
  TCurlSend S;
  if (S.Curl == nullptr) {
    Result.ErrorText = "Cannot start the mail client";
    return Result;
  }
  const std::string Host = Win1252ToUtf8(WithoutLineBreaks(Server.Host));
  const Integer Port = Server.Port != 0 ? Server.Port : Server.Security == msImplicitTLS ? 465 : 25;
  const bool Literal6 = Host.find(':') != std::string::npos;
  const std::string Url = std::string(Server.Security == msImplicitTLS ? "smtps://" : "smtp://") +
                          (Literal6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
  const std::string From = EnvelopeAddress(Message.FromAddress);
  std::vector<std::string> To;
  for (const AnsiString& R : Recipients) {
    To.push_back(EnvelopeAddress(R));
    // libcurl copies the string into the list, so it does not matter that To may move its elements
    // as it grows.
    S.Recipients = curl_slist_append(S.Recipients, To.back().c_str());
  }
  const std::string User = Win1252ToUtf8(WithoutLineBreaks(Server.UserName));
  const std::string Password = Win1252ToUtf8(WithoutLineBreaks(Server.Password));
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  TUpload Upload{&Data};

  CURL* C = S.Curl;
  curl_easy_setopt(C, CURLOPT_URL, Url.c_str());
  curl_easy_setopt(C, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(C, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(C, CURLOPT_ERRORBUFFER, ErrorBuffer);
  curl_easy_setopt(C, CURLOPT_CONNECTTIMEOUT, static_cast<long>(Server.ConnectTimeout));
  curl_easy_setopt(C, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(Server.StallTimeout));
  // Together with the next option: fewer than 1 byte a second for StallTimeout seconds ends the
  // transfer. The option before covers waiting for a reply to a command.
  curl_easy_setopt(C, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(C, CURLOPT_LOW_SPEED_TIME, static_cast<long>(Server.StallTimeout));
  curl_easy_setopt(C, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // CURLUSESSL_ALL makes a refused STARTTLS an error. Implicit TLS takes NONE because its smtps
  // scheme already encrypts from the start.
  curl_easy_setopt(C, CURLOPT_USE_SSL, static_cast<long>(Server.Security == msStartTLS ? CURLUSESSL_ALL : CURLUSESSL_NONE));
  curl_easy_setopt(C, CURLOPT_SSL_VERIFYPEER, Server.VerifyCertificate ? 1L : 0L);
  curl_easy_setopt(C, CURLOPT_SSL_VERIFYHOST, Server.VerifyCertificate ? 2L : 0L);
  if (!Server.CAFile.empty()) curl_easy_setopt(C, CURLOPT_CAINFO, Server.CAFile.c_str());
  if (!User.empty()) {
    curl_easy_setopt(C, CURLOPT_USERNAME, User.c_str());
    curl_easy_setopt(C, CURLOPT_PASSWORD, Password.c_str());
    curl_easy_setopt(C, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
  }
  curl_easy_setopt(C, CURLOPT_MAIL_FROM, From.c_str());
  curl_easy_setopt(C, CURLOPT_MAIL_RCPT, S.Recipients);
  curl_easy_setopt(C, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(C, CURLOPT_READFUNCTION, &ReadUpload);
  curl_easy_setopt(C, CURLOPT_READDATA, &Upload);
  curl_easy_setopt(C, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Data.size()));
  bool Sending = false;
  curl_easy_setopt(C, CURLOPT_DEBUGFUNCTION, &WatchCommands);
  curl_easy_setopt(C, CURLOPT_DEBUGDATA, &Sending);
  // libcurl calls the debug function only in verbose mode, so without this Sending would stay
  // false and every failure would count as one of connecting.
  curl_easy_setopt(C, CURLOPT_VERBOSE, 1L);

  const CURLcode Code = curl_easy_perform(C);
  if (Code == CURLE_OK) {
    Result.Outcome = mrSent;
    return Result;
  }
  Result.Outcome = Sending ? mrSendFailed : mrConnectFailed;
  Result.ErrorText = curl_easy_strerror(Code);
  if (ErrorBuffer[0] != '\0') Result.ErrorText += std::string(": ") + ErrorBuffer;
  return Result;
}

}  // namespace diridi
