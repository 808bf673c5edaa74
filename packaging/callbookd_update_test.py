#!/usr/bin/env python3
"""callbookd-update on real archives in a scratch data folder.

  callbookd_update_test.py PATH-OF-callbookd-update

Every case starts from a data folder that holds the EN.dat of OLD licence
records (none: no EN.dat), runs the script on one source and checks its
exit status, the EN.dat left behind, and that no scratch file remains.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile


def en_dat(count, name="JOHN"):
    """An EN.dat of COUNT licence records and one record of another type."""
    lines = [f"EN|{4000000 + n}|||Q{n}TEST|L|L{n:08d}|DOE, {name}|{name}|Q|DOE"
             f"|||||1 MAIN ST|SPRINGVALE|ZZ|99999|||000|000000199|I||||||"
             for n in range(count)]
    lines.append("HD|4000000|||Q0TEST|A|HA|01/02/2024|01/02/2034|||")
    return ("\r\n".join(lines) + "\r\n").encode()


def archive(path, members, links=()):
    """A zip archive of MEMBERS (name: bytes) and symbolic LINKS (name, target)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zip_file:
        for name, data in members.items():
            zip_file.writestr(name, data)
        for name, target in links:
            entry = zipfile.ZipInfo(name)
            entry.create_system = 3  # Unix: the mode below counts
            entry.external_attr = (stat.S_IFLNK | 0o777) << 16
            zip_file.writestr(entry, target)
    return path


class Case:
    def __init__(self, name, old, source, status, new=None):
        self.name, self.old, self.source = name, old, source
        self.status, self.new = status, new


def main():
    script = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="callbookd-update-test-")
    sources = os.path.join(work, "sources")
    os.mkdir(sources)

    def src(name):
        return os.path.join(sources, name)

    good = archive(src("l_amat.zip"), {"EN.dat": en_dat(4, "JANE"),
                                       "HD.dat": b"HD|1|||\r\n"})
    archive(src("two.zip"), {"EN.dat": en_dat(2)})
    archive(src("one.zip"), {"EN.dat": en_dat(1)})
    archive(src("no-en.zip"), {"HD.dat": b"HD|1|||\r\n"})
    archive(src("no-records.zip"), {"EN.dat": b"HD|1|||\r\n# nothing\r\n"})
    # EN.dat a link to a file of licence records that is not the archive's:
    # followed, the chmod would open that file to all.
    secret = os.path.join(work, "secret")
    with open(secret, "wb") as kept:
        kept.write(en_dat(4))
    os.chmod(secret, 0o600)
    archive(src("link.zip"), {}, links=[("EN.dat", secret)])
    with open(good, "rb") as whole, open(src("cut.zip"), "wb") as cut:
        cut.write(whole.read()[:200])
    with open(src("garbage.zip"), "wb") as garbage:
        garbage.write(b"<html>not found</html>\n")

    replaced = en_dat(4, "JANE")
    cases = [
        Case("first data from a local path", None, good, 0, replaced),
        Case("a local path replaces the old data", 3, good, 0, replaced),
        Case("relative path", 3, "sources/l_amat.zip", 0, replaced),
        Case("exactly half as many records", 4, src("two.zip"), 0, en_dat(2)),
        Case("fewer than half as many records", 4, src("one.zip"), 1),
        Case("an archive without EN.dat", 3, src("no-en.zip"), 1),
        Case("an EN.dat without licence records", None, src("no-records.zip"), 1),
        Case("a cut-off archive", 3, src("cut.zip"), 1),
        Case("EN.dat a symbolic link", 3, src("link.zip"), 1),
        Case("a file that is no archive", 3, src("garbage.zip"), 1),
        Case("a missing file", 3, src("missing.zip"), 1),
        Case("no source configured", 3, "", 1),
    ]
    if shutil.which("curl"):
        cases += [
            Case("a URL (curl)", 3, "file://" + good, 0, replaced),
            Case("a URL that cannot be fetched", 3,
                 "file://" + src("missing.zip"), 1),
        ]
    else:
        print("note: curl is not here: the URL cases are not run")

    passed = failed = 0
    for case in cases:
        folder = os.path.join(work, "data")
        os.mkdir(folder)
        target = os.path.join(folder, "EN.dat")
        before = None
        if case.old is not None:
            before = en_dat(case.old)
            with open(target, "wb") as old:
                old.write(before)
        env = dict(os.environ, STATE_DIRECTORY=folder,
                   CALLBOOKD_UPDATE_SOURCE=case.source)
        run = subprocess.run([script], cwd=work, env=env, capture_output=True,
                             text=True, timeout=120)
        problems = []
        if run.returncode != case.status:
            problems.append(f"exit {run.returncode}, expected {case.status}")
        expected = case.new if case.status == 0 else before
        if not os.path.exists(target):
            if expected is not None:
                problems.append("EN.dat is gone")
        else:
            with open(target, "rb") as left:
                if left.read() != expected:
                    problems.append("EN.dat is not what it should be")
            if case.status == 0 and stat.S_IMODE(os.stat(target).st_mode) != 0o644:
                problems.append("the new EN.dat is not readable by all")
        if sorted(os.listdir(folder)) != (["EN.dat"] if expected else []):
            problems.append(f"left in the folder: {os.listdir(folder)}")
        if case.status != 0 and "callbookd-update: " not in run.stderr:
            problems.append("no reason given on standard error")
        if problems:
            failed += 1
            print(f"FAILED: {case.name}: {'; '.join(problems)}\n{run.stderr}")
        else:
            passed += 1
            print(f"ok: {case.name}")
        shutil.rmtree(folder)
        if stat.S_IMODE(os.stat(secret).st_mode) != 0o600:
            failed += 1
            print(f"FAILED: {case.name}: the mode of a file outside changed")
            os.chmod(secret, 0o600)

    shutil.rmtree(work)
    print(f"callbookd-update: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
