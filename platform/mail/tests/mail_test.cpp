// Sending mail to an aiosmtpd server on loopback: plain with AUTH LOGIN,
// STARTTLS and implicit TLS with a test CA, certificate refusal and its
// opt-out, byte-identical attachments, header injection, and failures.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/mail/smtp_client.h"
#include "platform/testing/scratch.h"
#include "platform/testing/smtp_sink.h"

namespace diridi {
namespace {

namespace fs = std::filesystem;

// The test CA, a server certificate it signed (127.0.0.1, localhost), and a
// scratch directory; made once for the program's mail tests.
struct TMailPki {
  TScratchDirectory Scratch{"mail-pki"};
  const std::string Dir = Scratch.Dir();
  TMailPki() {
    const std::string Script =
        "cd '" + Dir + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=Pellmore Test CA' && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=localhost' && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf";
    // The parentheses make the redirection cover every command of the script and not just the
    // last.
    Ok = std::system(("(" + Script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  // The initialiser runs before the constructor's body even though it stands below it, so it does
  // not overwrite the result set there.
  bool Ok = false;
};

// Built on the first call and kept until the program ends, so openssl runs once however many tests
// use it.
TMailPki& Pki() {
  static TMailPki P;
  return P;
}

// The test CA's server certificate for the sinks that speak TLS.
class TMailSink : public TSmtpSink {
 public:
  TMailSink(const std::string& Mode, const std::string& OutDir)
      : TSmtpSink(Mode, OutDir, Pki().Dir + "/server.pem", Pki().Dir + "/server.key") {}
};

class MailTest : public ::testing::Test {
 protected:
  // The members declared further down are ready before this body runs, so Dir can be used here.
  // "root/c/Temp" is where the tests expect the engine path "C:\Temp" to lead.
  MailTest() {
    fs::create_directories(Dir + "/received");
    fs::create_directories(Dir + "/parts");
    fs::create_directories(Dir + "/root/c/Temp");
  }
  // A fatal failure in SetUp makes the test body be skipped, so a missing openssl shows as this
  // message and not as a row of TLS errors.
  void SetUp() override { ASSERT_TRUE(Pki().Ok) << "openssl could not make the test CA"; }

  TMailServer Server(int Port, TMailSecurity Security) const {
    TMailServer S;
    S.Host = "127.0.0.1";
    S.Port = Port;
    S.Security = Security;
    // Set for every mode; a test that wants the certificate refused clears it again.
    S.CAFile = Pki().Dir + "/ca.pem";
    return S;
  }
  static TMailMessage SimpleMessage() {
    TMailMessage M;
    M.FromAddress = "store@norvale.test";
    M.Recipients = "office@central.test";
    M.Subject = "Store Data";
    M.Body = "Central Office Data Transmission";
    return M;
  }
  // The envelope and session lines the server kept for message N.
  std::vector<std::string> Envelope(int N) const {
    // As the tests expect them, the lines are the sender, the recipients joined by ",", the login
    // method and the kind of connection.
    std::vector<std::string> Lines;
    std::istringstream In(FileBytes(Dir + "/received/" + std::to_string(N) + ".txt"));
    for (std::string L; std::getline(In, L);) Lines.push_back(L);
    return Lines;
  }
  // What a mail reader sees in message N.
  std::string Parts(int N) const {
    return CommandOutput("/usr/bin/python3 " + std::string(PELLMORE_MAIL_PARTS) + " '" + Dir + "/received/" +
                         std::to_string(N) + ".eml' '" + Dir + "/parts'");
  }

  TScratchHome Scratch{"mail"};
  const std::string Dir = Scratch.Dir();
};

TEST_F(MailTest, PlainWithAuthLoginCarriesEveryPartOfTheMessage) {
  TMailSink Sink("plain", Dir + "/received");
  ASSERT_NE(Sink.Port(), 0);
  std::string Binary;
  // 775 bytes: every byte value three times, then 0 to 6. This catches any change to line ends or
  // zero bytes, and as 775 is 3 * 258 + 1 the base64 ends in a group padded with "==".
  for (int I = 0; I < 256 * 3 + 7; ++I) Binary += static_cast<char>(I & 0xFF);
  std::ofstream(Dir + "/root/c/Temp/NVDataFile.zip", std::ios::binary) << Binary;
  // The name on disk is UTF-8, while the message below names the same file in Windows-1252 with a
  // single 0xE9 for each accented letter. The path must therefore be converted to find the file,
  // and the name converted again for its header.
  std::ofstream(Dir + "/root/c/Temp/R\xc3\xa9sum\xc3\xa9 (3-5-2024).pdf", std::ios::binary) << "%PDF-1.4\n";
  // Opened and closed without a write: an attachment of no bytes must still arrive as a part.
  std::ofstream(Dir + "/root/c/Temp/empty.txt", std::ios::binary);

  TMailServer S = Server(Sink.Port(), msNone);
  S.UserName = "norvale";
  S.Password = "s3cret";
  TMailMessage M;
  M.FromAddress = "store@norvale.test";
  M.FromName = "Caf\xe9 Norvale";
  M.ReplyTo = "replies@norvale.test";
  // The comma at the end leaves an empty entry, which must reach neither the envelope nor the To
  // header.
  M.Recipients = "office@central.test, second@central.test ,";
  // 0x80 is the euro sign in Windows-1252 but no character of that kind in Latin-1, so this tells
  // the two conversions apart; it must arrive as E2 82 AC.
  M.Subject = "Caf\xe9 report \x80 5";
  M.HighestPriority = true;
  M.Body = "Line one\r\nLine two \xe9";
  M.Attachments = {"C:\\Temp\\NVDataFile.zip", "C:\\Temp\\R\xe9sum\xe9 (3-5-2024).pdf", "C:\\Temp\\empty.txt"};
  const TMailResult R = SendMail(S, M);
  ASSERT_TRUE(R.Sent()) << R.ErrorText;

  EXPECT_EQ(Envelope(1), (std::vector<std::string>{"store@norvale.test", "office@central.test,second@central.test",
                                                     "LOGIN", "plain"}));
  const std::string Seen = Parts(1);
  EXPECT_NE(Seen.find("From: Caf\xc3\xa9 Norvale <store@norvale.test>\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Reply-To: replies@norvale.test\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("To: office@central.test, second@central.test\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Subject: Caf\xc3\xa9 report \xe2\x82\xac 5\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("X-Priority: 1\nImportance: High\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Date: "), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Message-ID: <"), std::string::npos) << Seen;
  // The Message-ID takes its domain from the sender's address.
  EXPECT_NE(Seen.find("@norvale.test>\n"), std::string::npos) << Seen;
  // The text sent has no line end after its last line; the final "|" stands for the one BodyText
  // adds.
  EXPECT_NE(Seen.find("body: Line one|Line two \xc3\xa9|\n"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("attachment: NVDataFile.zip\nattachment: R\xc3\xa9sum\xc3\xa9 (3-5-2024).pdf\n"
                      "attachment: empty.txt\n"),
            std::string::npos)
      << Seen;
  // The parts are numbered in the order of the attachments, so 0 is the zip file, and its bytes
  // must match exactly.
  EXPECT_EQ(FileBytes(Dir + "/parts/0"), Binary);
  EXPECT_EQ(FileBytes(Dir + "/parts/1"), "%PDF-1.4\n");
  EXPECT_TRUE(fs::exists(Dir + "/parts/2"));
  EXPECT_EQ(FileBytes(Dir + "/parts/2"), "");

  // The connection and greeting succeed and the login is refused, so this has to count as a
  // failure of sending.
  S.Password = "wrong";
  const TMailResult Denied = SendMail(S, M);
  EXPECT_EQ(Denied.Outcome, mrSendFailed);
  EXPECT_FALSE(Denied.ErrorText.empty());
}

TEST_F(MailTest, StartTlsAndImplicitTlsWithTheTestCA) {
  {
    TMailSink Sink("starttls", Dir + "/received");
    ASSERT_NE(Sink.Port(), 0);
    TMailServer S = Server(Sink.Port(), msStartTLS);
    S.UserName = "norvale";
    S.Password = "s3cret";
    const TMailResult R = SendMail(S, SimpleMessage());
    ASSERT_TRUE(R.Sent()) << R.ErrorText;
    // The last line shows that the session was encrypted by the time the message came, and not
    // merely that the message arrived.
    EXPECT_EQ(Envelope(1), (std::vector<std::string>{"store@norvale.test", "office@central.test", "LOGIN", "tls"}));
  }
  {
    TMailSink Sink("tls", Dir + "/received");
    ASSERT_NE(Sink.Port(), 0);
    const TMailResult R = SendMail(Server(Sink.Port(), msImplicitTLS), SimpleMessage());
    ASSERT_TRUE(R.Sent()) << R.ErrorText;
    EXPECT_TRUE(fs::exists(Dir + "/received/1.eml"));
  }
}

TEST_F(MailTest, UntrustedCertificateIsRefusedUnlessVerificationIsTurnedOff) {
  TMailSink Sink("tls", Dir + "/received");
  ASSERT_NE(Sink.Port(), 0);
  TMailServer S = Server(Sink.Port(), msImplicitTLS);
  S.CAFile.clear();  // the system's trust store knows nothing of the test CA
  const TMailResult Refused = SendMail(S, SimpleMessage());
  // The handshake fails before any login or sender command goes out, so WatchCommands never sets
  // its flag.
  EXPECT_EQ(Refused.Outcome, mrConnectFailed);
  EXPECT_NE(Refused.ErrorText.find("certificate"), std::string::npos) << Refused.ErrorText;
  EXPECT_FALSE(fs::exists(Dir + "/received/1.eml"));
  S.VerifyCertificate = false;
  const TMailResult Accepted = SendMail(S, SimpleMessage());
  EXPECT_TRUE(Accepted.Sent()) << Accepted.ErrorText;

  // Built anew to bring back the CA file and verification, both changed above, so that the host
  // name is what is wrong this time.
  S = Server(Sink.Port(), msImplicitTLS);
  S.Host = "127.0.0.2";  // not a name the certificate holds
  EXPECT_EQ(SendMail(S, SimpleMessage()).Outcome, mrConnectFailed);
}

TEST_F(MailTest, StartTlsOnceChosenIsRequired) {
  TMailSink Sink("plain", Dir + "/received");
  ASSERT_NE(Sink.Port(), 0);
  // The sink runs in plain mode, so the client asks for an upgrade it cannot get, and must give up
  // before it names the sender.
  const TMailResult R = SendMail(Server(Sink.Port(), msStartTLS), SimpleMessage());
  EXPECT_EQ(R.Outcome, mrConnectFailed);
  EXPECT_FALSE(R.ErrorText.empty());
  EXPECT_FALSE(fs::exists(Dir + "/received/1.eml"));
}

TEST_F(MailTest, LineBreaksInHeadersAndAddressesAreRemoved) {
  TMailSink Sink("plain", Dir + "/received");
  ASSERT_NE(Sink.Port(), 0);
  TMailMessage M = SimpleMessage();
  M.Subject = "Report\r\nBcc: victim@else.test";
  M.FromName = "Store\r\nX-Evil: 1";
  M.ReplyTo = "replies@norvale.test\r\nX-Evil: 2";
  M.Recipients = "office@central.test\r\n";
  M.FromAddress = "store@norvale.test\r\nRCPT TO:<victim@else.test>";
  const TMailResult R = SendMail(Server(Sink.Port(), msNone), M);
  ASSERT_TRUE(R.Sent()) << R.ErrorText;
  const std::vector<std::string> Env = Envelope(1);
  // Fatal, because the next line reads Env[1], which a shorter list would not have.
  ASSERT_GE(Env.size(), 2u);
  EXPECT_EQ(Env[1], "office@central.test");
  const std::string Seen = Parts(1);
  // No header of its own: the texts stay inside the values they came in.
  EXPECT_EQ(Seen.find("\nBcc:"), std::string::npos) << Seen;
  // The leading line feed is what matters: "X-Evil:" may appear inside a value, as it does in the
  // From check below, but must not begin a line.
  EXPECT_EQ(Seen.find("\nX-Evil:"), std::string::npos) << Seen;
  // Once cleaned the name is plain ASCII, so it travels as a quoted string and the quotes are
  // still there in what the reader shows.
  EXPECT_NE(Seen.find("From: \"StoreX-Evil: 1\" <"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("Subject: ReportBcc: victim@else.test\n"), std::string::npos) << Seen;
}

TEST_F(MailTest, FailuresAreToldApart) {
  int Probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof A;
  // The port in A is 0, so the system picks a free one, and getsockname then reads back which.
  bind(Probe, reinterpret_cast<sockaddr*>(&A), sizeof A);
  getsockname(Probe, reinterpret_cast<sockaddr*>(&A), &Len);
  close(Probe);  // nothing listens on this port now
  const TMailResult Refused = SendMail(Server(ntohs(A.sin_port), msNone), SimpleMessage());
  EXPECT_EQ(Refused.Outcome, mrConnectFailed);
  EXPECT_NE(Refused.ErrorText.find("connect"), std::string::npos) << Refused.ErrorText;

  TMailMessage NoOne = SimpleMessage();
  NoOne.Recipients = " , ";
  // Uses the dead port on purpose: a client that tried to connect first would report
  // mrConnectFailed. The missing attachment below relies on the same thing.
  const TMailResult None = SendMail(Server(ntohs(A.sin_port), msNone), NoOne);
  EXPECT_EQ(None.Outcome, mrSendFailed);
  EXPECT_EQ(None.ErrorText, "No recipients have been specified");

  TMailMessage Missing = SimpleMessage();
  Missing.Attachments = {"C:\\Temp\\NotThere.pdf"};
  const TMailResult NoFile = SendMail(Server(ntohs(A.sin_port), msNone), Missing);
  EXPECT_EQ(NoFile.Outcome, mrSendFailed);
  // Compared as a prefix, because the reason after the colon is the system's own text.
  EXPECT_EQ(NoFile.ErrorText.rfind("Cannot read attachment C:\\Temp\\NotThere.pdf: ", 0), 0u) << NoFile.ErrorText;
}

// A server on loopback that answers the client's lines from a script, one
// reply per line received (the greeting first), and then goes silent.
class TStallingServer {
 public:
  explicit TStallingServer(std::vector<std::string> Replies) : FReplies(std::move(Replies)) {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof A;
    bind(FListen, reinterpret_cast<sockaddr*>(&A), sizeof A);
    listen(FListen, 1);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&A), &Len);
    FPort = ntohs(A.sin_port);
    // Started last, when the socket is already listening and the port is known. A client that
    // connects before the thread reaches accept waits in the queue of the socket.
    FThread = std::thread([this] { Serve(); });
  }
  ~TStallingServer() {
    // On Linux a shutdown wakes a thread blocked in accept or recv, which a close would not
    // reliably do. The descriptors are closed after the join, so their numbers cannot be reused
    // while Serve still works with them.
    shutdown(FListen, SHUT_RDWR);
    if (FPeer >= 0) shutdown(FPeer, SHUT_RDWR);
    FThread.join();
    close(FListen);
    if (FPeer >= 0) close(FPeer);
  }
  int Port() const { return FPort; }

 private:
  void Serve() {
    FPeer = accept(FListen, nullptr, nullptr);
    if (FPeer < 0) return;
    std::string In;
    // Reply 0 is the greeting and goes out unasked; each later reply waits for one line from the
    // client.
    for (std::size_t I = 0; I < FReplies.size(); ++I) {
      if (I > 0) {
        // The next command line (DATA's content ends with a lone ".").
        while (In.find("\r\n") == std::string::npos) {
          char C[512];
          const ssize_t N = recv(FPeer, C, sizeof C, 0);
          if (N <= 0) return;
          In.append(C, static_cast<std::size_t>(N));
        }
        // Removes just the line being answered. One recv may bring several lines, and the rest
        // must stay for the next replies.
        In.erase(0, In.find("\r\n") + 2);
      }
      const std::string Reply = FReplies[I] + "\r\n";
      // MSG_NOSIGNAL turns a client that has gone away into an error code; a SIGPIPE would end the
      // whole test program.
      send(FPeer, Reply.data(), Reply.size(), MSG_NOSIGNAL);
    }
    char C[512];
    // Reads and discards until the client hangs up or the destructor shuts the socket. Returning
    // instead would leave later data unread; here the client meets an open connection that says
    // nothing.
    while (recv(FPeer, C, sizeof C, 0) > 0) {
    }
  }
  std::vector<std::string> FReplies;
  int FListen = -1;
  int FPeer = -1;
  int FPort = 0;
  std::thread FThread;
};

TEST_F(MailTest, StalledServerEndsTheSendAfterTheStallTime) {
  {
    // With no replies the loop in Serve does not run, so the connection is accepted but the
    // greeting never comes.
    TStallingServer Silent({});
    TMailServer S = Server(Silent.Port(), msNone);
    S.StallTimeout = 1;
    const auto Start = std::chrono::steady_clock::now();
    const TMailResult R = SendMail(S, SimpleMessage());
    EXPECT_EQ(R.Outcome, mrConnectFailed);
    // Leaves out the first letter to match both "Timeout" and "timeout".
    EXPECT_NE(R.ErrorText.find("imeout"), std::string::npos) << R.ErrorText;
    // Far above the 1 second set, to allow for a slow machine, yet below the default stall time of
    // 60, so a setting that is ignored still fails.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
  }
  {
    // Answers the greeting, EHLO, MAIL FROM, RCPT TO and DATA in turn, and leaves the message
    // itself to wait. By then MAIL FROM has gone out, hence the other outcome.
    TStallingServer AfterData({"220 ready", "250 hello", "250 sender ok", "250 recipient ok", "354 go ahead"});
    TMailServer S = Server(AfterData.Port(), msNone);
    S.StallTimeout = 1;
    const TMailResult R = SendMail(S, SimpleMessage());
    EXPECT_EQ(R.Outcome, mrSendFailed);
    EXPECT_NE(R.ErrorText.find("imeout"), std::string::npos) << R.ErrorText;
  }
}

TEST(MailTextTest, RecipientsAndHeaderTexts) {
  EXPECT_EQ(SplitRecipients("a@x.test,b@y.test "), (std::vector<AnsiString>{"a@x.test", "b@y.test"}));
  EXPECT_EQ(SplitRecipients(" , ,a@x.test,,"), (std::vector<AnsiString>{"a@x.test"}));
  EXPECT_TRUE(SplitRecipients("").empty());
  EXPECT_EQ(EnvelopeAddress("Office <office@central.test>"), "office@central.test");
  EXPECT_EQ(EnvelopeAddress(" plain@x.test "), "plain@x.test");
  EXPECT_EQ(EncodeHeaderText("Store Data"), "Store Data");
  // "Café" is 5 bytes of UTF-8, 43 61 66 C3 A9, so its second group has two bytes and ends in one
  // "=".
  EXPECT_EQ(EncodeHeaderText("Caf\xe9"), "=?UTF-8?B?Q2Fmw6k=?=");
  EXPECT_EQ(EncodeHeaderText("a\r\nb"), "ab");
  // Long texts become several words on folded lines, never splitting a
  // character.
  const std::string Long = EncodeHeaderText(std::string(40, 'a') + std::string(10, '\xe9'));
  EXPECT_NE(Long.find("?=\r\n =?UTF-8?B?"), std::string::npos);
}

}  // namespace
}  // namespace diridi
