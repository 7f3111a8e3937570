#!/usr/bin/env python3
"""Mutation run: applies each mutation of a list to a scratch copy of the sources, builds the
plain (non-sanitized) programs and tests incrementally, runs the test suite without its slow
parts, and says which mutations the suite kills.

    tools/mutation/run.py [--workers 3] [--jobs 2] [--rev COMMIT] [--only REGEX]
                          [--list tools/mutation/mutations.txt] [--json out.json]

A mutation is killed when a test fails (and fails again when the failed tests are run once
more: a test that passes on the rerun is taken for a flaky one, and the whole suite is run
again), or when the tests run past the time limit. It survives when the suite passes. A
mutation whose code does not build is reported apart and left out of the ratio, and one whose
snippet is no longer found in the sources (or found more than once) is "stale".

See docs/mutation.md.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
FOLDERS = ["nav", "player", "journal", "vcd", "image"]

# The crash tests (a mend killed at every write, under strace), the sanitized variant, the
# Windows comparison and the disc maker (run once per worker) are left out.
DEFAULT_EXCLUDE = r"(^|[/:.])Crash|^_san:|[Ww]indows|^make_discs$"


@dataclass
class Mutation:
    ident: str
    path: str
    kind: str
    snippet: str
    replacement: str
    line: int
    # Later spellings of the same place (snippet, replacement), for code that has been
    # renamed or reflowed since the mutation was written: tried in order after the first.
    respelled: list = field(default_factory=list)

    @property
    def folder(self):
        return self.ident.split("-")[0]


@dataclass
class Outcome:
    ident: str
    folder: str
    kind: str
    status: str  # killed, survived, build-failed, stale
    where: str = ""  # the file the snippet was found in
    detail: str = ""
    seconds: float = 0.0
    killers: list = field(default_factory=list)


def parse_list(path):
    """The mutations of a list file: '[id] path kind', '- snippet', '+ replacement'."""
    out, cur = [], None
    try:
        f = open(path, encoding="utf-8")
    except OSError as e:
        sys.exit(f"{path}: cannot read the mutation list: {e.strerror}")
    with f:
        for no, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = re.match(r"^\[([a-z]+-\d+)\]\s+(\S+)\s+(\S+)\s*$", line)
            if m:
                cur = Mutation(m.group(1), m.group(2), m.group(3), None, None, no)
                out.append(cur)
                continue
            if cur is None or line[:1] not in "-+":
                sys.exit(f"{path}:{no}: expected '[id] path kind', '- snippet' or '+ replacement'")
            text = line[1:].strip()
            if line[0] == "-":
                if cur.snippet is None:
                    cur.snippet = text
                else:
                    cur.respelled.append([text, None])
            elif cur.respelled:
                cur.respelled[-1][1] = text
            else:
                cur.replacement = text
    ids = set()
    for m in out:
        if not m.snippet or m.replacement is None or any(r is None for _, r in m.respelled):
            sys.exit(f"{path}:{m.line}: {m.ident} needs a '- snippet' and a '+ replacement' line")
        if m.ident in ids:
            sys.exit(f"{path}:{m.line}: {m.ident} is listed twice")
        if m.folder not in FOLDERS:
            sys.exit(f"{path}:{m.line}: {m.ident}: the folder must be one of {FOLDERS}")
        ids.add(m.ident)
    return out


def source_files(root):
    for d, _, files in os.walk(os.path.join(root, "src")):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield os.path.relpath(os.path.join(d, name), root)


def locate(root, m):
    """(path, text, snippet, replacement) of the one file that holds one spelling of the
    mutation's snippet exactly once (the first spelling first), or (None, why, None, None)."""
    why = None
    for snippet, replacement in [(m.snippet, m.replacement)] + [tuple(r) for r in m.respelled]:
        where, text = locate_snippet(root, m.path, snippet)
        if where is not None:
            return where, text, snippet, replacement
        why = why or text
    return None, why, None, None


def locate_snippet(root, path, snippet):
    """(path, text) of the one file that holds `snippet` exactly once, or (None, why).

    The listed path first; when the snippet is not there (the file moved or was split),
    a file of the same name anywhere under src/, then every source file."""

    def count_in(rel):
        try:
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                text = f.read()
        except OSError:
            return 0, None
        return text.count(snippet), text

    n, text = count_in(path)
    if n == 1:
        return path, text
    if n > 1:
        return None, f"the snippet occurs {n} times in {path}"
    base = os.path.basename(path)
    for candidates in ([p for p in source_files(root) if os.path.basename(p) == base],
                       list(source_files(root))):
        hits = []
        for rel in candidates:
            k, t = count_in(rel)
            if k:
                hits.append((rel, k, t))
        if len(hits) == 1 and hits[0][1] == 1:
            return hits[0][0], hits[0][2]
        if hits:
            return None, "the snippet occurs in " + ", ".join(f"{r} ({k}x)" for r, k, _ in hits)
    return None, "the snippet is not found under src/"


def run(cmd, cwd=None, timeout=None, env=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=timeout,
                           start_new_session=True)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return None, out


def failed_tests(output):
    return re.findall(r"^\s*\d+ - (\S+) \(", output, flags=re.M)


class Worker:
    def __init__(self, index, args, scratch):
        self.index = index
        self.args = args
        self.dir = os.path.join(scratch, f"w{index}")
        self.src = os.path.join(self.dir, "src")
        self.build = os.path.join(self.dir, "build")
        self.env = dict(os.environ, PBCMEND_REQUIRE_DISCS="1", PBCMEND_REQUIRE_XINE="1")
        self.log = open(os.path.join(self.dir + ".log"), "w", encoding="utf-8")

    def say(self, text):
        self.log.write(text + "\n")
        self.log.flush()

    def setup(self):
        os.makedirs(self.src)
        if self.args.rev:
            archive = subprocess.run(["git", "-C", REPO, "archive", self.args.rev],
                                     stdout=subprocess.PIPE, check=True).stdout
            subprocess.run(["tar", "-x", "-C", self.src], input=archive, check=True)
        else:
            listed = subprocess.run(["git", "-C", REPO, "ls-files", "-co", "--exclude-standard",
                                     "-z"], stdout=subprocess.PIPE, check=True).stdout
            for rel in filter(None, listed.decode().split("\0")):
                srcpath = os.path.join(REPO, rel)
                if os.path.isfile(srcpath):
                    dst = os.path.join(self.src, rel)
                    os.makedirs(os.path.dirname(dst), exist_ok=True)
                    shutil.copy2(srcpath, dst)
        cmd = ["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja",
               "-DPBCMEND_SANITIZED_TESTS=OFF", "-DPBCMEND_WERROR=OFF"]
        rc, out = run(cmd, env=self.env)
        self.say(out)
        if rc != 0:
            raise RuntimeError(f"worker {self.index}: cmake failed:\n{out[-3000:]}")
        rc, out = self.make()
        if rc != 0:
            raise RuntimeError(f"worker {self.index}: the unmutated sources do not build:\n"
                               f"{out[-3000:]}")
        rc, out = run(["ctest", "--test-dir", self.build, "-R", "^make_discs$",
                       "--output-on-failure"], env=self.env, timeout=900)
        self.say(out)
        if rc != 0:
            raise RuntimeError(f"worker {self.index}: make_discs failed:\n{out[-3000:]}")
        start = time.time()
        verdict, detail, _ = self.tests()
        self.baseline = time.time() - start
        if verdict != "pass":
            raise RuntimeError(f"worker {self.index}: the unmutated suite fails: {detail}")
        self.say(f"baseline suite: {self.baseline:.1f} s")

    def make(self):
        return run(["cmake", "--build", self.build, "-j", str(self.args.jobs)],
                   env=self.env, timeout=self.args.build_timeout)

    def ctest(self, extra):
        cmd = ["ctest", "--test-dir", self.build, "-j", str(self.args.jobs), "-E",
               self.args.exclude, "-FS", "discs", "--timeout", str(self.args.test_timeout)]
        return run(cmd + extra, env=self.env, timeout=self.args.suite_timeout)

    def tests(self):
        """("pass" | "fail" | "timeout", detail, killers)."""
        rc, out = self.ctest(["--stop-on-failure"])
        if rc is None:
            return "timeout", "the suite ran past its time limit", []
        if rc == 0:
            return "pass", "", []
        first = failed_tests(out)
        rc2, out2 = self.ctest(["--rerun-failed"])
        if rc2 is None:
            return "timeout", "the rerun ran past its time limit", first
        if rc2 != 0:
            return "fail", "", failed_tests(out2) or first
        # The failure did not come again: run the whole suite, and rerun what fails.
        rc, out = self.ctest([])
        if rc == 0:
            return "pass", "flaky on the first run: " + " ".join(first), []
        if rc is None:
            return "timeout", "the suite ran past its time limit", []
        again = failed_tests(out)
        rc2, out2 = self.ctest(["--rerun-failed"])
        if rc2 == 0:
            return "pass", "flaky: " + " ".join(first + again), []
        return ("timeout" if rc2 is None else "fail"), "", failed_tests(out2) or again

    def mutate(self, m):
        start = time.time()
        where, text, snippet, replacement = locate(self.src, m)
        if where is None:
            return Outcome(m.ident, m.folder, m.kind, "stale", "", text)
        full = os.path.join(self.src, where)
        mutated = text.replace(snippet, replacement, 1)
        try:
            with open(full, "w", encoding="utf-8") as f:
                f.write(mutated)
            rc, out = self.make()
            if rc != 0:
                tail = [l for l in out.splitlines() if "error" in l][:3]
                return Outcome(m.ident, m.folder, m.kind, "build-failed", where,
                               " | ".join(tail) or ("build timed out" if rc is None else ""),
                               time.time() - start)
            verdict, detail, killers = self.tests()
        finally:
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        status = "survived" if verdict == "pass" else "killed"
        if verdict == "timeout":
            detail = detail or "timeout"
        out = Outcome(m.ident, m.folder, m.kind, status, where, detail, time.time() - start,
                      killers[:5])
        self.say(f"{m.ident}: {status} {detail} {' '.join(killers[:5])}")
        return out


def ratio(killed, survived):
    total = killed + survived
    return f"{100.0 * killed / total:.0f} %" if total else "-"


def report(outcomes, mutations, equivalent):
    by = {o.ident: o for o in outcomes}
    lines = ["| folder | mutations | killed | survived | equivalent | build failed | stale |"
             " killed / non-equivalent |",
             "|---|---|---|---|---|---|---|---|"]
    totals = [0] * 7
    for folder in FOLDERS + ["all"]:
        mine = [by[m.ident] for m in mutations if m.ident in by and
                (folder == "all" or m.folder == folder)]
        k = sum(o.status == "killed" for o in mine)
        s = sum(o.status == "survived" and o.ident not in equivalent for o in mine)
        e = sum(o.status == "survived" and o.ident in equivalent for o in mine)
        b = sum(o.status == "build-failed" for o in mine)
        st = sum(o.status == "stale" for o in mine)
        lines.append(f"| {folder} | {len(mine)} | {k} | {s} | {e} | {b} | {st} | "
                     f"{ratio(k, s)} (all survivors: {ratio(k, s + e)}) |")
    lines.append("")
    survivors = [o for o in outcomes if o.status == "survived"]
    if survivors:
        lines.append("Survivors:")
        for o in sorted(survivors, key=lambda o: (FOLDERS.index(o.folder), o.ident)):
            m = next(x for x in mutations if x.ident == o.ident)
            note = " [equivalent: " + equivalent[o.ident] + "]" if o.ident in equivalent else ""
            flaky = f" ({o.detail})" if o.detail else ""
            lines.append(f"- {o.ident} {o.where} ({o.kind}): `{m.snippet}` -> "
                         f"`{m.replacement}`{note}{flaky}")
    others = [o for o in outcomes if o.status in ("build-failed", "stale")]
    if others:
        lines.append("")
        lines.append("Not counted:")
        for o in sorted(others, key=lambda o: o.ident):
            lines.append(f"- {o.ident} {o.status}: {o.detail}")
    return "\n".join(lines)


def read_equivalent(path):
    """id -> reason, from lines 'id: reason' (the survivors judged equivalent)."""
    out = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#") and ":" in line:
                    ident, why = line.split(":", 1)
                    out[ident.strip()] = why.strip()
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--list", default=os.path.join(HERE, "mutations.txt"))
    ap.add_argument("--equivalent", default=os.path.join(HERE, "equivalent.txt"),
                    help="survivors judged equivalent, one 'id: reason' a line")
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=2, help="build and ctest jobs per worker")
    ap.add_argument("--rev", help="mutate this commit (git archive) instead of the work tree")
    ap.add_argument("--only", help="a regular expression over the mutation ids")
    ap.add_argument("--exclude", default=DEFAULT_EXCLUDE, help="ctest -E of the tests left out")
    ap.add_argument("--test-timeout", type=int, default=120, help="seconds per test")
    ap.add_argument("--suite-timeout", type=int, default=600, help="seconds per suite run")
    ap.add_argument("--build-timeout", type=int, default=1200, help="seconds per build")
    ap.add_argument("--scratch", help="folder for the workers' copies (default: a temporary one)")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    ap.add_argument("--survivors-of", metavar="JSON",
                    help="run only the mutations that survived in this earlier run's outcomes "
                         "(--json); the others keep their earlier outcome in the report")
    ap.add_argument("--report-only", nargs="+", metavar="JSON",
                    help="run nothing: report the outcomes of these runs (a later file's outcome "
                         "of a mutation replaces an earlier one's)")
    ap.add_argument("--json", help="write the outcomes here")
    ap.add_argument("--report", help="write the table and the survivors here (Markdown)")
    args = ap.parse_args()

    mutations = parse_list(args.list)
    if args.only:
        mutations = [m for m in mutations if re.search(args.only, m.ident)]
        if not mutations:
            sys.exit(f"no mutation of {args.list} matches --only {args.only!r}")
    equivalent = read_equivalent(args.equivalent)
    carried = {}
    for path in args.report_only or ([args.survivors_of] if args.survivors_of else []):
        with open(path, encoding="utf-8") as f:
            for o in json.load(f):
                carried[o["ident"]] = Outcome(**o)
    if args.report_only:
        outcomes = [carried[m.ident] for m in mutations if m.ident in carried]
        text = report(outcomes, mutations, equivalent)
        print(text)
        if args.report:
            with open(args.report, "w", encoding="utf-8") as f:
                f.write(text + "\n")
        return
    everything = mutations
    if args.survivors_of:
        mutations = [m for m in mutations
                     if m.ident not in carried or carried[m.ident].status != "killed"]
    scratch = args.scratch or tempfile.mkdtemp(prefix="pbcmend-mutation-")
    os.makedirs(scratch, exist_ok=True)
    print(f"{len(mutations)} mutations, {args.workers} workers, scratch {scratch}", flush=True)

    workers = [Worker(i, args, scratch) for i in range(args.workers)]
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        for f in [pool.submit(w.setup) for w in workers]:
            f.result()
    print("baseline suite: " + ", ".join(f"{w.baseline:.0f} s" for w in workers), flush=True)

    todo = list(mutations)
    lock = threading.Lock()
    outcomes = []

    def work(w):
        while True:
            with lock:
                if not todo:
                    return
                m = todo.pop(0)
            o = w.mutate(m)
            with lock:
                outcomes.append(o)
                print(f"[{len(outcomes)}/{len(mutations)}] {o.ident}: {o.status}"
                      f"{' (' + o.detail + ')' if o.detail else ''} {o.seconds:.0f} s", flush=True)

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        for f in [pool.submit(work, w) for w in workers]:
            f.result()

    ran = {o.ident for o in outcomes}
    outcomes += [carried[m.ident] for m in everything if m.ident in carried and m.ident not in ran]
    mutations = everything
    text = report(outcomes, mutations, equivalent)
    print(text)
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump([o.__dict__ for o in sorted(outcomes, key=lambda o: o.ident)], f, indent=1)
    if not args.keep and not args.scratch:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
