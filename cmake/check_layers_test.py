"""The layer check's own test, on temporary copies of the source tree.

Usage: check_layers_test.py SOURCE_DIR

Each case plants one include into a copy of client/ and setup/ and runs
check_layers.py on it: an include that runs up or sideways must fail the
check and be named with its file and line, one that runs down must pass.
Then one planted upward include is shown to fail the build itself: a copy
configured with CMake refuses to build the library that holds it.

Prints nothing and exits 0 when every case holds; prints each case that
does not and exits 1.
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (what, file to plant into, include, whether the check must refuse it)
CASES = [
    ("core/format up to core/jobs", "client/core/format/json.cpp", "core/jobs/snapshot.h", True),
    ("core/app up to core/install", "client/core/app/app.cpp", "core/install/retention.h", True),
    ("core/verify up to core/transfer", "client/core/verify/scan.cpp", "core/transfer/store.h",
     True),
    ("core/net sideways to core/zip", "client/core/net/retry.cpp", "core/zip/zip_reader.h", True),
    ("core/zip sideways to core/verify", "client/core/zip/zip_screen.cpp", "core/verify/scan.h",
     True),
    ("core/install up to core/jobs", "client/core/install/restore.cpp", "core/jobs/snapshot.h",
     True),
    ("a core header outside the subsystem folders", "client/ui/nui.cpp", "core/json.h", True),
    ("core up to tool", "client/core/jobs/jobs.cpp", "tool/options.h", True),
    ("core/install up through ..", "client/core/install/restore.cpp",
     "core/install/../jobs/start.h", True),
    ("core/app up in angle brackets", "client/core/app/app.cpp", "<core/jobs/snapshot.h>", True),
    ("the setup up to core", "setup/paths.cpp", "core/app/app.h", True),
    ("the setup up through ..", "setup/paths.cpp", "base/../core/app/app.h", True),
    ("the setup up to ui", "setup/paths.cpp", "ui/nui.h", True),
    ("core/jobs down to core/format", "client/core/jobs/jobs.cpp", "core/format/json.h", False),
    ("core/transfer down to core/net", "client/core/transfer/store.cpp",
     "core/net/http_client.h", False),
    ("ui down to core/jobs", "client/ui/nui.cpp", "core/jobs/snapshot.h", False),
    ("the setup down to platform", "setup/paths.cpp", "platform/fs.h", False),
    ("a library's header in angle brackets", "client/core/format/json.cpp",
     "<nlohmann/json.hpp>", False),
]


def copy_tree(source, into, parts):
    for part in parts:
        shutil.copytree(os.path.join(source, part), os.path.join(into, part),
                        ignore=shutil.ignore_patterns("build"))


def plant(root, rel, header):
    path = os.path.join(root, rel)
    with open(path, "a", encoding="utf-8") as f:
        f.write(f'#include {header}\n' if header.startswith("<") else f'#include "{header}"\n')
    with open(path, encoding="utf-8") as f:
        return path, sum(1 for _ in f)


def run_check(source, root):
    return subprocess.run([sys.executable, os.path.join(source, "cmake", "check_layers.py"),
                           os.path.join(root, "client"), os.path.join(root, "setup")],
                          capture_output=True, text=True)


def main():
    source = os.path.abspath(sys.argv[1])
    problems = []
    with tempfile.TemporaryDirectory(prefix="krv-layers-") as work:
        pristine = os.path.join(work, "pristine")
        copy_tree(source, pristine, ["client", "setup"])
        got = run_check(source, pristine)
        if got.returncode != 0:
            problems.append(f"the tree as it is fails the check: {got.stderr.strip()}")
        for number, (what, rel, header, refused) in enumerate(CASES):
            root = os.path.join(work, f"case{number}")
            shutil.copytree(pristine, root)
            path, line = plant(root, rel, header)
            got = run_check(source, root)
            where = f"{path}:{line}:"
            if refused and (got.returncode != 1 or where not in got.stderr):
                problems.append(f"{what}: not refused at {where} (status {got.returncode}, "
                                f"{got.stderr.strip()!r})")
            if not refused and got.returncode != 0:
                problems.append(f"{what}: refused ({got.stderr.strip()!r})")
            shutil.rmtree(root)

        # The build runs the check: in a configured copy with an upward
        # include, the library holding it does not build.
        build_copy = os.path.join(work, "tree")
        copy_tree(source, build_copy, ["client", "setup", "cmake", "tests", "bench"])
        shutil.copy(os.path.join(source, "CMakeLists.txt"), build_copy)
        plant(build_copy, "client/core/format/url.cpp", "core/jobs/snapshot.h")
        build = os.path.join(work, "build")
        configure = subprocess.run(["cmake", "-S", build_copy, "-B", build, "-G", "Ninja",
                                    "-DKRV_TESTS=OFF"], capture_output=True, text=True)
        if configure.returncode != 0:
            problems.append(f"the copy does not configure: {configure.stdout[-2000:]}"
                            f"{configure.stderr[-2000:]}")
        else:
            built = subprocess.run(["ninja", "-C", build, "-j1", "krv_core_format"],
                                   capture_output=True, text=True)
            if built.returncode == 0 or "core/format must not include core/jobs/" not in \
                    built.stdout + built.stderr:
                problems.append("the build's layer check let an upward include through "
                                f"(status {built.returncode})")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
