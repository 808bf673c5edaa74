#!/usr/bin/env python3
"""The source release, made from a scratch clone of a checkout.

  dist_test.py CHECKOUT

Clones the commit checked out in CHECKOUT, configures the clone without
tests (and without GoogleTest or python3 to be found, as under the nocheck
profile), builds the dist target and checks the tarball: one top folder,
every committed file and nothing else, the same bytes from a second run,
uncommitted changes left out. Then dpkg-source builds the Debian source
package from it, linked as the .orig.tar.gz, and unpacks it again to the
same files. A version the changelog does not carry, and a copy that is no
checkout, make no tarball.
"""

import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tests", "support"))
from checks import Checks  # noqa: E402


def run(*command, cwd=None, check=True):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                          timeout=300)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)}: exit {done.returncode}\n"
                             f"{done.stdout}{done.stderr}")
    return done


def configure(tree, build):
    run("cmake", "-S", tree, "-B", build, "-DBUILD_TESTING=OFF",
        "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
        "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON")
    tests = run("ctest", "-N", cwd=build).stdout
    if "Total Tests: 0" not in tests:
        raise AssertionError(f"tests configured without BUILD_TESTING:\n{tests}")


def dist(build, check=True):
    return run("cmake", "--build", build, "--target", "dist", check=check)


def version_of(tree):
    with open(os.path.join(tree, "CMakeLists.txt")) as lists:
        return re.search(r"project\(echoback VERSION ([^ )]+)",
                         lists.read()).group(1)


def members(tarball):
    with tarfile.open(tarball) as tar:
        return {member.name: member for member in tar.getmembers()}


def tree(top):
    """Every file under TOP, .pc (quilt's record of the patches applied)
    aside: its relative path, mode and bytes."""
    files = {}
    for folder, subfolders, names in os.walk(top):
        if folder == top and ".pc" in subfolders:
            subfolders.remove(".pc")
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as content:
                files[os.path.relpath(path, top)] = (os.stat(path).st_mode,
                                                    content.read())
    return files


def main():
    checkout = os.path.abspath(sys.argv[1])
    missing = [tool for tool in ("git", "cmake", "dpkg-source")
               if shutil.which(tool) is None]
    if missing or run("git", "-C", checkout, "rev-parse", check=False).returncode:
        print(f"skipped: no git checkout or no {', '.join(missing) or 'git'}")
        return 77
    work = tempfile.mkdtemp(prefix="echoback-dist-test-")
    checks = Checks()
    try:
        clone = os.path.join(work, "clone")
        run("git", "clone", "--quiet", checkout, clone)
        for setting in ("user.name=dist test", "user.email=dist@test.invalid"):
            run("git", "-C", clone, "config", *setting.split("=", 1))
        version = version_of(clone)
        top = f"echoback-{version}"
        build = os.path.join(work, "build")
        configure(clone, build)
        tarball = os.path.join(build, f"{top}.tar.gz")
        committed = set(run("git", "-C", clone, "ls-files", "-z").stdout
                        .split("\0")) - {""}

        dist(build)
        entries = members(tarball)
        files = {name[len(top) + 1:] for name, entry in entries.items()
                 if not entry.isdir()}
        problems = [f"outside {top}/: {name}" for name in entries
                    if name != top and not name.startswith(top + "/")]
        if files != committed:
            problems.append(f"not committed: {sorted(files - committed)}; "
                            f"missing: {sorted(committed - files)}")
        for needed in ("debian/control", "debian/source/format"):
            if needed not in files:
                problems.append(f"no {needed}")
        with open(tarball, "rb") as first:
            made = first.read()
        # The clone's tree changed and not committed: the same tarball.
        with open(os.path.join(clone, "README.md"), "a") as readme:
            readme.write("uncommitted\n")
        again = dist(build)
        with open(tarball, "rb") as second:
            if second.read() != made:
                problems.append("a second run, the tree changed but not "
                                "committed, made other bytes")
        if "uncommitted changes are not in the release" not in again.stderr:
            problems.append("no warning of the uncommitted change")
        run("git", "-C", clone, "checkout", "README.md")
        checks.expect("the tarball holds the commit under one top folder",
                      problems)

        # The Debian source package, as a release is cut.
        release = os.path.join(work, "release")
        os.mkdir(release)
        with tarfile.open(tarball) as tar:
            tar.extractall(release)
        orig = os.path.join(release, f"echoback_{version}.orig.tar.gz")
        os.symlink(tarball, orig)
        built = run("dpkg-source", "-b", top, cwd=release, check=False)
        problems = [] if built.returncode == 0 else [built.stderr]
        dsc = [name for name in os.listdir(release) if name.endswith(".dsc")]
        if len(dsc) != 1:
            problems.append(f"source package files: {os.listdir(release)}")
        else:
            with open(os.path.join(release, dsc[0])) as control:
                fields = control.read()
            for field in ("Format: 3.0 (quilt)", f"Version: {version}-"):
                if field not in fields:
                    problems.append(f"no '{field}' in {dsc[0]}")
            unpacked = os.path.join(work, "unpacked")
            run("dpkg-source", "--no-check", "-x", dsc[0], unpacked,
                cwd=release)
            left, right = tree(os.path.join(release, top)), tree(unpacked)
            differ = sorted(path for path in left.keys() | right.keys()
                            if left.get(path) != right.get(path))
            if differ:
                problems.append(f"unpacked, it differs in {differ}")
        checks.expect("dpkg-source builds the source package from it",
                      problems)

        # A changelog at another version: dpkg-source would look for
        # another tarball.
        os.remove(tarball)
        changelog = os.path.join(clone, "debian", "changelog")
        with open(changelog) as old:
            entry = old.read()
        with open(changelog, "w") as new:
            new.write(re.sub(r"\(([^)]*)\)", "(9.99-1)", entry, count=1))
        run("git", "-C", clone, "commit", "--quiet", "-am", "another version")
        refused = dist(build, check=False)
        checks.expect("a changelog at another version makes no tarball",
                      [] if refused.returncode != 0 and not os.path.exists(
                          tarball) and "debian/changelog" in refused.stdout +
                      refused.stderr else [refused.stdout + refused.stderr])

        # A copy of the files without the repository.
        copy = os.path.join(work, "copy")
        shutil.copytree(clone, copy, ignore=shutil.ignore_patterns(".git"))
        copy_build = os.path.join(work, "copy-build")
        configure(copy, copy_build)
        refused = dist(copy_build, check=False)
        checks.expect("a copy that is no checkout makes no tarball",
                      [] if refused.returncode != 0 and not os.path.exists(
                          os.path.join(copy_build, f"{top}.tar.gz")) and
                      "not a git checkout" in refused.stdout + refused.stderr
                      else [refused.stdout + refused.stderr])
    finally:
        shutil.rmtree(work)
    return checks.summary("source release")


if __name__ == "__main__":
    sys.exit(main())
