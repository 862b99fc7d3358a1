// An SMTP server on a free loopback port for tests: aiosmtpd under
// Debian's /usr/bin/python3 (smtp_sink.py beside this file), a child
// process that runs until its input closes and is then ended by its pid.
//
// Modes: "plain" (no TLS; AUTH LOGIN allowed without it), "starttls" and
// "tls" (TLS from the first byte), the last two with the certificate and
// key given. The user "norvale" with the password "s3cret" logs in. Each
// message received goes to OutDir/<n>.eml (its bytes) and OutDir/<n>.txt
// (envelope sender, recipients comma-separated, the AUTH mechanism, "tls"
// or "plain"; one per line), n counted from 1.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace diridi {

class TTestProcess;

class TSmtpSink {
 public:
  // Port() is 0 when the server could not start.
  TSmtpSink(const std::string& Mode, const std::string& OutDir, const std::string& CertFile = {},
            const std::string& KeyFile = {});
  ~TSmtpSink();
  TSmtpSink(const TSmtpSink&) = delete;
  TSmtpSink& operator=(const TSmtpSink&) = delete;

  int Port() const { return FPort; }
  const std::string& OutDir() const { return FOutDir; }
  // How many messages arrived so far.
  int MessageCount() const;
  // The bytes of message N (from 1), and its envelope lines.
  std::string Message(int N) const;
  std::vector<std::string> Envelope(int N) const;

 private:
  std::string FOutDir;
  std::string FErrFile;
  std::unique_ptr<TTestProcess> FProcess;
  int FPort = 0;
};

}  // namespace diridi
