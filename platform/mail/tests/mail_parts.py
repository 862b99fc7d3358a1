"""Prints what a mail reader sees in a received message.

mail_parts.py EML OUTDIR
Prints the decoded headers (one "Name: value" line each, in UTF-8), then
"body: <text>" and one "attachment: <file name>" line per attachment, whose
bytes go to OUTDIR/<index>.
"""
import email
import email.policy
import os
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
out = sys.stdout
for name in ("From", "Reply-To", "To", "Subject", "Date", "Message-ID", "X-Priority", "Importance", "Bcc", "X-Evil"):
    for value in msg.get_all(name, []):
        out.write("%s: %s\n" % (name, value))
body = msg.get_body(preferencelist=("plain",))
out.write("body: %s\n" % body.get_content().replace("\r\n", "|").replace("\n", "|"))
for index, part in enumerate(msg.iter_attachments()):
    out.write("attachment: %s\n" % part.get_filename())
    with open(os.path.join(sys.argv[2], str(index)), "wb") as f:
        f.write(part.get_payload(decode=True) or b"")
