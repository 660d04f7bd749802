"""Project files "*.set" for tests, laid out with struct from the stored format: ten UTF-16LE
fields (260, 260, then eight of 772 bytes), each ending at its first NUL or at the field's end.

make_project.py OUT SIZE VALUE0 ... VALUE9 writes the first SIZE bytes (6696 or 5924) of a file
holding the values; a value prefixed with "full:" fills its field completely (no NUL).
"""
import struct
import sys

FIELDS = [260, 260] + [772] * 8


def field(text, size):
    full = text.startswith("full:")
    if full:
        text = text[5:]
    data = text.encode("utf-16-le")
    if full:
        assert len(data) == size, (len(data), size)
        return data
    assert len(data) <= size - 2
    return struct.pack("<%ds" % size, data)  # zero-padded


def main():
    out, size = sys.argv[1], int(sys.argv[2])
    values = sys.argv[3:13]
    body = b"".join(field(v, s) for v, s in zip(values, FIELDS))
    assert len(body) == 6696
    with open(out, "wb") as f:
        f.write(body[:size])


if __name__ == "__main__":
    main()
