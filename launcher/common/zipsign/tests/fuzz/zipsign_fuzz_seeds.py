# Writes the seeds of the zip-signature fuzz target: real archives made by zipfile and signed by the zipsign
# tool with the tests' key (one had a comment of its own before), an unsigned one with an ordinary comment, a
# signed one with bytes after its comment, and the comment of a signed archive alone.
# Usage: zipsign_fuzz_seeds.py OUT_DIR ZIPSIGN_TOOL PRIVATE_KEY SAMPLE_FILE...
import os
import shutil
import subprocess
import sys
import zipfile

out, tool, key, samples = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)


def make(name, entries, comment=b"", sign=True):
    path = os.path.join(out, name)
    with zipfile.ZipFile(path, "w") as z:
        for i, (entry, data) in enumerate(entries):
            z.writestr(zipfile.ZipInfo(entry, (2020, 1, 2, 3, 4, 6)), data,
                       zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
        z.comment = comment
    if sign:
        subprocess.run([tool, key, path], check=True, stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return f.read()


sample = make("sample.zip", [(os.path.basename(p), open(p, "rb").read()) for p in samples])
one = make("one.zip", [("version.txt", b"1.0.0.1\n")])
make("commented.zip", [("a.txt", b"text")], b"a comment the signature replaces")
make("plain.zip", [("a.txt", b"text")], b"an ordinary archive comment", sign=False)
with open(os.path.join(out, "appended.zip"), "wb") as f:
    f.write(one + b"\0tail")
# The comment alone: every byte after the end record's comment-length field.
eocd = one.rfind(b"PK\x05\x06", 1, len(one) - 21)
with open(os.path.join(out, "comment"), "wb") as f:
    f.write(one[eocd + 22:])
