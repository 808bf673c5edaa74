#!/usr/bin/env python3
"""callbookd-update on real archives in a scratch data folder.

  callbookd_update_test.py PATH-OF-callbookd-update VERSION

Every case of the table starts from a data folder that holds the EN.dat of
OLD licence records (none: no EN.dat), runs the script on one source and
checks its exit status, the EN.dat left behind, and that no scratch file
remains. The runs over http go to a server on the loopback interface that
counts what it sends: an unchanged archive is asked for conditionally and
not sent again. Progress is shown when standard error is a terminal (a
pseudo-terminal), and only then.
"""

import email.utils
import http.server
import os
import pty
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tests", "support"))
from checks import Checks  # noqa: E402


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


class ArchiveServer:
    """An http server on 127.0.0.1 that serves archives by path.

    An archive is (data, etag, modified): a validator that is None is not
    sent, and a request that names the one sent before gets 304. sent[path]
    counts the archives sent whole; asked holds every request's conditional
    headers. A path in always_304 answers 304 to every request.
    """

    def __init__(self):
        self.archives, self.sent, self.asked = {}, {}, []
        self.always_304 = set()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                none_match = self.headers.get("If-None-Match")
                since = self.headers.get("If-Modified-Since")
                server.asked.append((self.path, none_match, since))
                if self.path not in server.archives:
                    self.send_error(404)
                    return
                data, etag, modified = server.archives[self.path]
                unchanged = self.path in server.always_304
                if etag is not None and none_match is not None:
                    unchanged |= none_match == etag
                elif modified is not None and since is not None:
                    unchanged |= (email.utils.parsedate_to_datetime(since)
                                  .timestamp() >= modified)
                if unchanged:
                    self.send_response(304)
                    self.end_headers()
                    return
                self.send_response(200)
                if etag is not None:
                    self.send_header("ETag", etag)
                if modified is not None:
                    self.send_header("Last-Modified", email.utils.formatdate(
                        modified, usegmt=True))
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                server.sent[self.path] = server.sent.get(self.path, 0) + 1

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.http.server_address[1]}{path}"

    def close(self):
        self.http.shutdown()
        self.http.server_close()


def run_update(script, folder, args=(), source=None, terminal=False,
               cwd=None):
    """One run of SCRIPT on the data FOLDER; SOURCE None leaves
    CALLBOOKD_UPDATE_SOURCE unset. Returns (status, standard error), with
    standard error read from a pseudo-terminal when TERMINAL."""
    env = dict(os.environ, STATE_DIRECTORY=folder)
    env.pop("CALLBOOKD_UPDATE_SOURCE", None)
    if source is not None:
        env["CALLBOOKD_UPDATE_SOURCE"] = source
    if not terminal:
        run = subprocess.run([script, *args], cwd=cwd, env=env,
                             capture_output=True, text=True, timeout=120)
        return run.returncode, run.stderr
    controller, terminal_end = pty.openpty()
    child = subprocess.Popen([script, *args], cwd=cwd, env=env,
                             stdin=terminal_end,
                             stdout=subprocess.DEVNULL, stderr=terminal_end)
    os.close(terminal_end)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # EIO: the last writer closed the terminal
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return child.wait(timeout=120), shown.decode(errors="replace")


def read(path):
    with open(path, "rb") as whole:
        return whole.read()


def conditional_requests(script, work, checks):
    """Runs in one data folder against the loopback server."""
    server = ArchiveServer()
    zips = os.path.join(work, "served")
    os.mkdir(zips)

    def served(name, count, first):
        return read(archive(os.path.join(zips, name),
                            {"EN.dat": en_dat(count, first)}))

    jane_zip = served("jane.zip", 4, "JANE")
    jack_zip = served("jack.zip", 4, "JACK")
    small_zip = served("small.zip", 1, "TINY")
    monday, tuesday = 1700000000, 1700086400
    server.archives = {
        "/both/l_amat.zip": (jane_zip, '"jane-1"', monday),
        "/etag/l_amat.zip": (jane_zip, '"jane-1"', None),
        "/date/l_amat.zip": (jane_zip, None, monday),
        "/none/l_amat.zip": (jane_zip, None, None),
        "/other/l_amat.zip": (jane_zip, '"jane-1"', monday),
    }
    folder = os.path.join(work, "conditional")
    target = os.path.join(folder, "EN.dat")
    kept = ["EN.dat", "EN.dat.etag", "EN.dat.origin"]

    def step(name, path, status, sent, new, asked, left=kept):
        """One run on PATH of the server: its exit status, whether the
        archive was SENT whole, the EN.dat left, whether it ASKED with a
        condition, the files LEFT in the data folder."""
        before, sent_before = len(server.asked), server.sent.get(path, 0)
        code, error = run_update(script, folder, source=server.url(path))
        problems = []
        if code != status:
            problems.append(f"exit {code}, expected {status}: {error}")
        if server.sent.get(path, 0) - sent_before != int(sent):
            problems.append("sent whole" if not sent else "not sent")
        if read(target) != new:
            problems.append("EN.dat is not what it should be")
        if sorted(os.listdir(folder)) != left:
            problems.append(f"left in the folder: {os.listdir(folder)}")
        conditions = [(inm, ims) for _, inm, ims in server.asked[before:]]
        if (conditions != [(None, None)]) != asked:
            problems.append(f"the request's conditions were {conditions}")
        checks.expect(name, problems)

    for validator, left in (("both", kept), ("etag", kept),
                            ("date", ["EN.dat", "EN.dat.origin"])):
        os.mkdir(folder)
        path = f"/{validator}/l_amat.zip"
        step(f"{validator}: the first download", path, 0, True,
             en_dat(4, "JANE"), False, left)
        step(f"{validator}: an unchanged archive is not sent again", path, 0,
             False, en_dat(4, "JANE"), True, left)
        shutil.rmtree(folder)

    os.mkdir(folder)
    jane, jack = en_dat(4, "JANE"), en_dat(4, "JACK")
    step("without validators: a download", "/none/l_amat.zip", 0, True, jane,
         False, ["EN.dat"])
    step("without validators: every run downloads", "/none/l_amat.zip", 0,
         True, jane, False, ["EN.dat"])
    step("a URL replaces data that came without validators", "/both/l_amat.zip",
         0, True, jane, False)
    step("another URL is asked for whole", "/other/l_amat.zip", 0, True, jane,
         False)
    server.archives["/other/l_amat.zip"] = (jack_zip, '"jack-1"', tuesday)
    step("a changed archive is downloaded", "/other/l_amat.zip", 0, True, jack,
         True)
    os.remove(target)
    step("a removed EN.dat is downloaded again", "/other/l_amat.zip", 0, True,
         jack, False)
    shutil.copy(target, target + ".copy")
    os.replace(target + ".copy", target)
    step("an EN.dat put in place by hand is downloaded again",
         "/other/l_amat.zip", 0, True, jack, False)
    server.archives["/other/l_amat.zip"] = (small_zip, '"tiny-1"', tuesday + 1)
    step("a refused archive keeps the validators of the current one",
         "/other/l_amat.zip", 1, True, jack, True)
    step("a refused archive is downloaded again", "/other/l_amat.zip", 1, True,
         jack, True)
    server.archives["/other/l_amat.zip"] = (jack_zip, '"jack-1"', tuesday)
    step("the archive of the current EN.dat is not sent again",
         "/other/l_amat.zip", 0, False, jack, True)
    code, error = run_update(script, folder, source=os.path.join(zips, "jane.zip"))
    checks.expect("a local copy in place of a download drops its validators",
                  [] if code == 0 and os.listdir(folder) == ["EN.dat"]
                  else [f"exit {code}, left {os.listdir(folder)}: {error}"])
    step("then the download is asked for whole", "/other/l_amat.zip", 0, True,
         jack, False)
    server.always_304.add("/none/l_amat.zip")
    step("304 to a request for the whole archive is a failure",
         "/none/l_amat.zip", 1, False, jack, False)
    shutil.rmtree(folder)
    server.close()


def progress(script, work, checks):
    """The download's progress: on a terminal, and not in a pipe or the
    journal."""
    server = ArchiveServer()
    data = read(archive(os.path.join(work, "progress.zip"),
                        {"EN.dat": en_dat(2000)}))
    server.archives["/l_amat.zip"] = (data, None, None)
    for terminal in (True, False):
        folder = os.path.join(work, "progress")
        os.mkdir(folder)
        code, shown = run_update(script, folder, terminal=terminal,
                                 source=server.url("/l_amat.zip"))
        problems = [] if code == 0 else [f"exit {code}: {shown}"]
        if ("100.0%" in shown) != terminal:
            problems.append(f"shown on standard error: {shown!r}")
        checks.expect("progress " + ("on a terminal" if terminal else
                                     "not in a pipe"), problems)
        shutil.rmtree(folder)
    server.close()


def settings_file(script, work, checks):
    """Run by hand: the source comes from the settings file when neither an
    argument nor the environment names one. The script is the built one,
    its settings path moved to a scratch file."""
    good = archive(os.path.join(work, "settings.zip"),
                   {"EN.dat": en_dat(3, "JOAN")})
    settings = os.path.join(work, "callbookd")
    with open(script) as built:
        lines = built.read().splitlines(keepends=True)
    at = [n for n, line in enumerate(lines) if line.startswith("settings=")]
    copy = os.path.join(work, "callbookd-update")
    if len(at) != 1:
        checks.expect("the settings file", ["no single settings= line"])
        return
    lines[at[0]] = f"settings={settings}\n"
    with open(copy, "w") as moved:
        moved.writelines(lines)
    os.chmod(copy, 0o755)
    cases = [  # the settings file, the environment, the argument, exit status
        (f'CALLBOOKD_UPDATE_SOURCE="/nowhere"\nCALLBOOKD_UPDATE_SOURCE="{good}"\n',
         None, (), 0),
        (f"# a comment\n CALLBOOKD_UPDATE_SOURCE='{good}'\n", None, (), 0),
        (f"CALLBOOKD_UPDATE_SOURCE={good}\n", None, (), 0),
        ("CALLBOOKD_UPDATE_SOURCE=/nowhere\n", good, (), 0),
        ("CALLBOOKD_UPDATE_SOURCE=/nowhere\n", None, (good,), 0),
        ("CALLBOOKD_UPDATE_SOURCE=/nowhere\n", None, (), 1),
        (f"CALLBOOKD_UPDATE_SOURCE={good}\n", "", (), 1),
        ("CALLBOOKD_UPDATE_SOURCE=\"$(touch " + work + "/ran)\"\n", None, (), 1),
    ]
    for text, environment, args, status in cases:
        with open(settings, "w") as written:
            written.write(text)
        folder = os.path.join(work, "settings")
        os.mkdir(folder)
        code, error = run_update(copy, folder, args, source=environment)
        problems = [] if code == status else [f"exit {code}: {error}"]
        if status == 0 and read(os.path.join(folder, "EN.dat")) != en_dat(3, "JOAN"):
            problems.append("EN.dat is not the settings' archive")
        if os.path.exists(os.path.join(work, "ran")):
            problems.append("the settings file was run")
        checks.expect(f"settings {text!r}, environment {environment!r}, "
                      f"arguments {args}", problems)
        shutil.rmtree(folder)


def options(script, work, checks):
    """--help and --version answer without looking at a source or the data
    folder (here one that does not exist); anything else that begins with
    '-' is refused."""
    folder = os.path.join(work, "no-such-folder")
    version = "callbookd-update (echoback) " + sys.argv[2] + "\n"
    for args, status, out, err in (
            (["--help"], 0, "usage: callbookd-update [SOURCE]\n", ""),
            (["--version"], 0, version, ""),
            (["--help", "x"], 2, "", "usage: callbookd-update [SOURCE]\n"),
            (["-h"], 2, "", "callbookd-update: unknown option -h\n"),
            (["--VERSION"], 2, "", "callbookd-update: unknown option ")):
        run = subprocess.run([script, *args], capture_output=True, text=True,
                             timeout=60, env=dict(os.environ,
                                                  STATE_DIRECTORY=folder))
        problems = []
        if (run.returncode, run.stdout[:len(out)], run.stderr[:len(err)]) != (
                status, out, err):
            problems.append(f"exit {run.returncode}: {run.stdout!r} "
                            f"{run.stderr!r}")
        if status == 0 and run.stderr:
            problems.append(f"standard error {run.stderr!r}")
        checks.expect(f"arguments {args}", problems)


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

    checks = Checks()
    for case in cases:
        folder = os.path.join(work, "data")
        os.mkdir(folder)
        target = os.path.join(folder, "EN.dat")
        before = None
        if case.old is not None:
            before = en_dat(case.old)
            with open(target, "wb") as old:
                old.write(before)
        code, error = run_update(script, folder, source=case.source, cwd=work)
        problems = []
        if code != case.status:
            problems.append(f"exit {code}, expected {case.status}")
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
        if case.status != 0 and "callbookd-update: " not in error:
            problems.append("no reason given on standard error")
        if problems:
            problems.append(error)
        if stat.S_IMODE(os.stat(secret).st_mode) != 0o600:
            problems.append("the mode of a file outside changed")
            os.chmod(secret, 0o600)
        checks.expect(case.name, problems)
        shutil.rmtree(folder)

    if shutil.which("curl"):
        conditional_requests(script, work, checks)
        progress(script, work, checks)
    settings_file(script, work, checks)
    options(script, work, checks)

    shutil.rmtree(work)
    return checks.summary("callbookd-update")


if __name__ == "__main__":
    sys.exit(main())
