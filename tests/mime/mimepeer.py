#!/usr/bin/python3
"""Python's email package as the independent reader of what the message library writes.

Output is one "key hex" line per fact (values as UTF-8 bytes in hex), so the C++ tests
need no JSON reader.

  mimepeer.py message FILE      facts about a message file: defects, headers, tree, bodies, parts
  mimepeer.py dates TS...       email.utils.format_datetime of each moment in the local zone (TZ)
  mimepeer.py addresses         one address text per stdin line -> getaddresses() of it
  mimepeer.py read FILE         what a reader must find in a message file: tree, raw header values
                                (unfolded), the Subject decoded, each leaf's text or digest
  mimepeer.py words             one header value per stdin line -> decode_header() of it, joined
  mimepeer.py corpus DIR N SEED [BIG]  N varied messages built by the email package into DIR
                                (BIG: attachments up to 1 MB)
  mimepeer.py mbox-write FILE M...     a mailbox file of the message files M, by mailbox.mbox
  mimepeer.py mbox-read FILE    per message of a mailbox file: its Subject and its body
  mimepeer.py native M...       stdout: a native store file of the message files M, by struct
  mimepeer.py store-header FILE the compressed store header's fields, by struct
"""
import base64
import hashlib
import mailbox
import os
import random
import re
import struct
import sys
from datetime import datetime
from email import message_from_bytes, policy, utils
from email.charset import QP, Charset
from email.header import Header, decode_header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText


def out(key, value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    sys.stdout.write("%s %s\n" % (key, value.hex()))


def tree(part):
    if part.is_multipart():
        return "%s(%s)" % (part.get_content_type(), ",".join(tree(p) for p in part.iter_parts()))
    return part.get_content_type()


def message(path):
    with open(path, "rb") as f:
        data = f.read()
    msg = message_from_bytes(data, policy=policy.default)
    defects = []
    for part in msg.walk():
        defects.extend(type(d).__name__ for d in part.defects)
    out("defects", " ".join(defects))
    for name in ("Subject", "From", "To", "Cc", "Bcc", "Date", "MIME-Version"):
        if msg[name] is not None:
            out("header." + name, str(msg[name]))
    for name in ("From", "To", "Cc", "Bcc", "Reply-To"):
        if msg[name] is not None:
            out("addresses." + name,
                "\n".join("%s\t%s" % (a.display_name, a.addr_spec) for a in msg[name].addresses))
    # The same lists read as RFC 2047 says (6.2: the white space between adjacent encoded words
    # is dropped, which this Python's address parser keeps): names decoded after the parse.
    plain = message_from_bytes(data, policy=policy.compat32)
    for name in ("From", "To", "Cc", "Bcc", "Reply-To"):
        if plain.get_all(name):
            out("addresses2047." + name,
                "\n".join("%s\t%s" % (joined_words(n), a) for n, a in utils.getaddresses(plain.get_all(name))))
    out("tree", tree(msg))
    for kind in ("plain", "html"):
        body = msg.get_body((kind,))
        if body is not None:
            out("body." + kind, body.get_content())
    n = 0
    for part in msg.walk():
        if part.is_multipart():
            continue
        out("part.%d.type" % n, part.get_content_type())
        out("part.%d.cte" % n, part.get("Content-Transfer-Encoding", ""))
        out("part.%d.filename" % n, part.get_filename() or "")
        out("part.%d.name" % n, utils.collapse_rfc2231_value(part.get_param("name") or ""))
        payload = part.get_payload(decode=True) or b""
        out("part.%d.sha256" % n, hashlib.sha256(payload).hexdigest())
        n += 1
    out("parts", str(n))


def dates(stamps):
    for ts in stamps:
        out(ts, utils.format_datetime(datetime.fromtimestamp(int(ts)).astimezone()))


def addresses():
    for i, line in enumerate(sys.stdin.read().split("\n")):
        if line:
            found = [a for _, a in utils.getaddresses([line]) if a]
            out(str(i), ",".join(found))


def unfold(value):
    return re.sub(r"[ \t\r\n]+", " ", value).strip()


def joined_words(raw):
    out = []
    for text, charset in decode_header(raw):
        if isinstance(text, bytes):
            text = text.decode(charset or "ascii", "replace")
        out.append(text)
    return "".join(out)


def read(path):
    with open(path, "rb") as f:
        msg = message_from_bytes(f.read(), policy=policy.compat32)
    out("tree", tree_compat(msg))
    seen = {}
    for name, value in msg.raw_items():
        key = name.lower()
        seen[key] = seen.get(key, -1) + 1
        out("raw.%s.%d" % (key, seen[key]), unfold(value))
    subject = [v for k, v in msg.raw_items() if k.lower() == "subject"]
    if subject:
        out("subject", unfold(joined_words(unfold(subject[0]))))
    n = 0
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "text":
            charset = part.get_content_charset() or "us-ascii"
            try:
                text = payload.decode(charset, "replace")
            except LookupError:
                text = payload.decode("latin-1")
            out("leaf.%d.text" % n, text.replace("\r\n", "\n"))
        else:
            out("leaf.%d.sha256" % n, hashlib.sha256(payload).hexdigest())
        n += 1
    out("leaves", str(n))


def tree_compat(part):
    if part.is_multipart():
        return "%s(%s)" % (part.get_content_type(), ",".join(tree_compat(p) for p in part.get_payload()))
    return part.get_content_type()


def words():
    for i, line in enumerate(sys.stdin.read().split("\n")):
        if line:
            out(str(i), joined_words(line))


WORDS = ["alpha", "beta", "gamma", "delta", "Grüße", "naïve", "東京", "данные", "x=y", "a.b", "From", "--", "tab\tbed"]


def text_of(rng, lines):
    return "\n".join(" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 12))) for _ in range(lines)) + "\n"


def leaf(rng, big):
    kind = rng.randrange(5)
    if kind == 0:  # UTF-8, base64
        return MIMEText(text_of(rng, rng.randint(1, 40)), "plain", "utf-8")
    if kind == 1:  # UTF-8, quoted-printable
        qp = Charset("utf-8")
        qp.body_encoding = QP
        return MIMEText("<p>" + text_of(rng, rng.randint(1, 20)) + "</p>", "html", qp)
    if kind == 2:  # Latin-1, quoted-printable
        text = text_of(rng, rng.randint(1, 20)).replace("東京", "Tokyo").replace("данные", "data")
        return MIMEText(text, "plain", "iso-8859-1")
    if kind == 3:  # plain ASCII
        return MIMEText(text_of(rng, rng.randint(1, 20)).encode("ascii", "ignore").decode(), "plain", "us-ascii")
    if big:  # mostly small, a few up to 1 MB
        size = (1 << 20) if rng.random() < 1 / 300 else min(1 << 20, 100 + int(rng.expovariate(1 / 9000)))
    else:
        size = rng.randint(100, 20000)
    return MIMEApplication(rng.randbytes(size), "octet-stream", Name="file%d.bin" % rng.randrange(1000))


def container(rng, depth, big):
    kind = rng.choice(["mixed", "alternative", "related"])
    outer = MIMEMultipart(kind)
    for _ in range(rng.randint(1, 4)):
        if depth < 3 and rng.random() < 0.3:
            outer.attach(container(rng, depth + 1, big))
        else:
            outer.attach(leaf(rng, big))
    return outer


def corpus(folder, count, seed, big):
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        msg = container(rng, 0, big) if rng.random() < 0.8 else leaf(rng, big)
        msg["From"] = "Sender %d <s%d@example.com>" % (i, i)
        msg["To"] = "a@example.com, \"B, Person\" <b@example.org>"
        msg["Subject"] = Header(" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 8))), "utf-8")
        msg["Date"] = utils.format_datetime(utils.localtime())
        msg["Message-ID"] = utils.make_msgid()
        with open(os.path.join(folder, "m%05d.eml" % i), "wb") as f:
            f.write(msg.as_bytes(policy=policy.compat32.clone(linesep="\r\n")))


def mbox_write(path, files):
    box = mailbox.mbox(path)
    for name in files:
        with open(name, "rb") as f:
            box.add(f.read())
    box.flush()
    box.close()


def mbox_read(path):
    for i, msg in enumerate(mailbox.mbox(path)):
        out("%d.subject" % i, msg["Subject"] or "")
        out("%d.body" % i, msg.get_payload() if not msg.is_multipart() else "")
    out("count", str(len(mailbox.mbox(path))))


def native(files):
    data = b""
    for name in files:
        with open(name, "rb") as f:
            text = f.read()
        data += struct.pack("<5B", 1, 1, 1, 1, 1) + b"\r\n" + text
        if not text.endswith(b"\n"):
            data += b"\r\n"
    sys.stdout.buffer.write(data)


def store_header(path):
    with open(path, "rb") as f:
        head = f.read(52)
    magic, version = struct.unpack_from("<II", head, 0)
    out("magic", "%08X" % magic)
    out("version", "%08X" % version)
    out("reserved", head[8:20].hex())
    for name, at in (("created", 20), ("written", 36)):
        y, mo, wd, d, h, mi, sec, ms = struct.unpack_from("<8H", head, at)
        out(name, "%04d-%02d-%02dT%02d:%02d:%02d" % (y, mo, d, h, mi, sec))
        # SYSTEMTIME counts weekdays from Sunday = 0
        out(name + ".weekday_ok", str(int((datetime(y, mo, d).weekday() + 1) % 7 == wd)))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "message":
        message(sys.argv[2])
    elif cmd == "dates":
        dates(sys.argv[2:])
    elif cmd == "addresses":
        addresses()
    elif cmd == "read":
        read(sys.argv[2])
    elif cmd == "words":
        words()
    elif cmd == "corpus":
        corpus(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), len(sys.argv) > 5)
    elif cmd == "mbox-write":
        mbox_write(sys.argv[2], sys.argv[3:])
    elif cmd == "mbox-read":
        mbox_read(sys.argv[2])
    elif cmd == "native":
        native(sys.argv[2:])
    elif cmd == "store-header":
        store_header(sys.argv[2])
    else:
        sys.exit("unknown command " + cmd)
