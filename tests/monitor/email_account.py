"""The alert e-mail account file, read and written independently of the client: the 676-byte
record (little-endian, UTF-16 fields) XOR the program's 93-byte key, kept here as its own copy.

usage: email_account.py decode FILE          prints the fields as JSON
       email_account.py encode FILE JSON     writes a file from the fields given
       email_account.py parse FILE           prints subject, to, cc and body of a mail as JSON
"""
import email
import email.policy
import hashlib
import json
import struct
import sys

KEY = bytes(0x80 | ((i * 37 + 0x5B) & 0x7F) for i in range(93))
FIELDS = [("Password", 4, 30), ("HostName", 64, 60), ("UserName", 184, 60), ("MailFrom", 304, 60),
          ("Mailto", 424, 60), ("Ccto", 544, 60)]


def xor(b):
    return bytes(c ^ KEY[i % 93] for i, c in enumerate(b))


def decode(path):
    rec = xor(open(path, "rb").read())
    assert len(rec) == 676, len(rec)
    out = {"bAuth": struct.unpack_from("<I", rec, 0)[0]}
    for name, off, chars in FIELDS:
        raw = rec[off:off + 2 * chars].decode("utf-16-le")
        out[name] = raw.split("\0")[0]
    out["nHostPort"], out["nTimeout"], out["dwOptions"] = struct.unpack_from("<iiI", rec, 664)
    return out


def encode(path, fields):
    rec = bytearray(676)
    struct.pack_into("<I", rec, 0, fields.get("bAuth", 1))
    for name, off, chars in FIELDS:
        b = fields.get(name, "").encode("utf-16-le")[:2 * chars]
        rec[off:off + len(b)] = b
    struct.pack_into("<iiI", rec, 664, fields.get("nHostPort", 25), fields.get("nTimeout", 20),
                     fields.get("dwOptions", 0))
    open(path, "wb").write(xor(bytes(rec)))


def parse(path):
    m = email.message_from_binary_file(open(path, "rb"), policy=email.policy.default)
    body = m.get_body(preferencelist=("plain",))
    out = {"Subject": m["Subject"], "To": m["To"], "Cc": m["Cc"],
           "Body": body.get_content() if body is not None else None,
           "Parts": len(list(m.iter_parts())) if m.is_multipart() else 1}
    for part in m.iter_attachments():
        data = part.get_payload(decode=True) or b""
        out["Attachment"] = {"Type": part.get_content_type(), "Name": part.get_filename(),
                             "Sha256": hashlib.sha256(data).hexdigest()}
        break
    return out


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "decode":
        print(json.dumps(decode(sys.argv[2])))
    elif cmd == "encode":
        encode(sys.argv[2], json.loads(sys.argv[3]))
    else:
        print(json.dumps(parse(sys.argv[2])))
