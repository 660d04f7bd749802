"""The demo's settings file (the client's registry file: [section] lines, key=type:value),
read and written whole by the demo scripts."""
import os


def esc(t):
    """A value as the settings file keeps it."""
    for a, b in (("\\", "\\\\"), ("=", "\\="), ("[", "\\["), ("]", "\\]")):
        t = t.replace(a, b)
    return t


def load(path):
    """{section: {key: stored value}}; empty when there is no file yet."""
    values, section = {}, None
    try:
        for line in open(path, encoding="utf-8"):
            line = line.rstrip("\n")
            if line.startswith("["):
                section = line[1:-1]
                values.setdefault(section, {})
            elif "=" in line and section:
                k, v = line.split("=", 1)
                values[section][k] = v
    except FileNotFoundError:
        pass
    return values


def save(path, values):
    """Written beside the file and renamed into place."""
    with open(path + ".tmp", "w", encoding="utf-8") as fh:
        for s, kv in values.items():
            fh.write("[%s]\n" % s)
            for k, v in kv.items():
                fh.write("%s=%s\n" % (k, v))
            fh.write("\n")
    os.replace(path + ".tmp", path)
