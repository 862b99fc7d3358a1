"""An SMTP server on loopback for tests (aiosmtpd; see smtp_sink.h).

smtp_sink.py MODE OUTDIR [CERT KEY]
  MODE  plain      no TLS; AUTH LOGIN allowed without TLS
        starttls   offers STARTTLS with CERT/KEY
        tls        TLS from the first byte with CERT/KEY
Each message goes to OUTDIR/<n>.eml (the bytes received) and OUTDIR/<n>.txt
(the envelope sender, the recipients, the AUTH mechanism and whether the
session ran under TLS, one per line). The user "norvale" with the password
"s3cret" logs in. Prints "ready <port>" once it listens on 127.0.0.1 and
runs until its standard input closes.
"""
import os
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Sink:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.outdir, str(self.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".txt", "w") as f:
            f.write(envelope.mail_from + "\n")
            f.write(",".join(envelope.rcpt_tos) + "\n")
            f.write(str(getattr(session, "auth_mechanism", "")) + "\n")
            f.write(("tls" if session.ssl is not None else "plain") + "\n")
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    session.auth_mechanism = mechanism
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"norvale" and auth_data.password == b"s3cret"
    return AuthResult(success=ok, handled=False)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    mode, outdir = sys.argv[1], sys.argv[2]
    context = None
    if mode in ("starttls", "tls"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    kwargs = dict(authenticator=authenticator, auth_require_tls=False)
    if mode == "starttls":
        kwargs["tls_context"] = context
    for _ in range(20):
        port = free_port()
        if mode == "tls":
            controller = Controller(Sink(outdir), hostname="127.0.0.1", port=port, ssl_context=context,
                                    server_hostname="localhost", **kwargs)
        else:
            controller = Controller(Sink(outdir), hostname="127.0.0.1", port=port, **kwargs)
        try:
            controller.start()
            break
        except Exception:
            continue
    else:
        sys.exit("no port")
    print("ready", port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
