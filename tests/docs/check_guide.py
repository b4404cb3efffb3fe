#!/usr/bin/env python3
"""Keeps the guide true: its samples compile and run, its links resolve.

  check_guide.py samples [options] FILE.md...
      Every ```java block must compile against the class path given; one
      after the line "<!-- sample: program -->" is run in the world given
      (deterministic time, a time limit) and must end with 0 or the time
      limit's status; a ```sh block after "<!-- sample: shell -->" runs in a
      scratch folder of its own and must exit 0.
  check_guide.py links SITE
      Every link, picture and #anchor within the built site resolves.

Each failure is a line naming the file and line of the sample or link.
"""

import argparse
import html.parser
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import urllib.parse

PROGRAM_MARK = "<!-- sample: program -->"
SHELL_MARK = "<!-- sample: shell -->"
TIME_LIMIT_STATUS = 124
# Far beyond what a sample needs, even on a loaded two-core machine.
DEADLINE_SECONDS = 600


class Block:
    def __init__(self, path, line, language, text, mark):
        self.path, self.line, self.language, self.text, self.mark = path, line, language, text, mark

    def where(self):
        return f"{self.path}:{self.line}"


def blocks(path):
    """The fenced blocks of a markdown file, each with the mark above it."""
    lines = pathlib.Path(path).read_text(encoding="utf-8").splitlines()
    found, i = [], 0
    while i < len(lines):
        opening = re.match(r"^(\s*)(```+|~~~+)\s*([\w+-]*)", lines[i])
        if not opening:
            i += 1
            continue
        indent, fence, language = opening.groups()
        previous = next((l.strip() for l in reversed(lines[:i]) if l.strip()), "")
        start, body = i + 2, []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(fence):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        i += 1
        mark = previous if previous in (PROGRAM_MARK, SHELL_MARK) else ""
        found.append(Block(path, start, language.lower(), "\n".join(body) + "\n", mark))
    return found


TYPE = re.compile(r"^\s*(?:public\s+)?(?:(?:final|abstract|strictfp)\s+)*(?:class|interface|enum)\s+(\w+)",
                  re.MULTILINE)
PUBLIC_TYPE = re.compile(r"^\s*public\s+(?:(?:final|abstract|strictfp)\s+)*(?:class|interface|enum)\s+(\w+)",
                         re.MULTILINE)
PACKAGE = re.compile(r"^\s*package\s+([\w.]+)\s*;", re.MULTILINE)


def java_unit(block):
    """The block's package and main type, or None if it declares no type."""
    named = PUBLIC_TYPE.search(block.text) or TYPE.search(block.text)
    if not named:
        return None
    package = PACKAGE.search(block.text)
    return (package.group(1) if package else ""), named.group(1)


def javac_run(javac, classpath, members, folder):
    """Compiles (block, qualified name) pairs into folder/classes; returns
    javac's errors as (block, line, message)."""
    sources, out = folder / "src", folder / "classes"
    out.mkdir(parents=True)
    by_file = {}
    for block, qualified in members:
        source = sources / (qualified.replace(".", "/") + ".java")
        source.parent.mkdir(parents=True, exist_ok=True)
        source.write_text(block.text, encoding="utf-8")
        by_file[str(source)] = block
    run = subprocess.run([javac, "-nowarn", "-encoding", "UTF-8", "-cp", classpath, "-d", str(out), *by_file],
                         capture_output=True, text=True, timeout=DEADLINE_SECONDS)
    errors = [(by_file[m.group(1)], int(m.group(2)), m.group(3))
              for m in re.finditer(r"^(\S+\.java):(\d+): error: (.*)$", run.stderr, re.MULTILINE)
              if m.group(1) in by_file]
    if run.returncode != 0 and not errors:
        errors = [(None, 0, run.stderr.strip())]
    return out, errors


def check_java(java_blocks, classpath, javac, scratch, failures):
    """Compiles the blocks in as few javac runs as their names allow, and
    gives each block that compiled its classes' folder and main class."""
    batches = []  # [(qualified names, [(block, qualified)])]
    for block in java_blocks:
        unit = java_unit(block)
        if unit is None:
            failures.append(f"{block.where()}: a java sample declares no class; show a fragment as text")
            continue
        qualified = f"{unit[0]}.{unit[1]}" if unit[0] else unit[1]
        batch = next((b for b in batches if qualified not in b[0]), None)
        if batch is None:
            batch = (set(), [])
            batches.append(batch)
        batch[0].add(qualified)
        batch[1].append((block, qualified))
    for k, (_, members) in enumerate(batches):
        out, errors = javac_run(javac, classpath, members, scratch / f"java{k}")
        for block, line, message in errors:
            failures.append(f"{block.path}:{block.line + line - 1}: does not compile: {message}" if block
                            else f"javac failed: {message}")
        if errors:
            # The rest again without the ones that failed, so that they still run.
            broken = {id(block) for block, _, _ in errors}
            members = [m for m in members if id(m[0]) not in broken]
            out, errors = javac_run(javac, classpath, members, scratch / f"java{k}.again") if members else (out, [])
            if errors:
                continue
        for block, qualified in members:
            block.compiled = (out, qualified)


def jni_warnings(output):
    return [l for l in output.splitlines() if re.search(r"(WARNING|FATAL ERROR) in native method", l)]


def run_program(block, tuvra_run, world, seconds, failures):
    out, qualified = block.compiled
    command = [tuvra_run, "--world", world, "--clock", "deterministic", "--time-limit", str(seconds),
               "-Xcheck:jni", "-cp", str(out), qualified]
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE_SECONDS,
                             stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        failures.append(f"{block.where()}: the program did not end within {DEADLINE_SECONDS} s")
        return
    output = run.stdout + run.stderr
    if run.returncode not in (0, TIME_LIMIT_STATUS):
        failures.append(f"{block.where()}: the program ended with status {run.returncode}:\n{output.strip()}")
    for warning in jni_warnings(output):
        failures.append(f"{block.where()}: -Xcheck:jni: {warning}")


def run_shell(block, path, scratch, n, failures):
    folder = scratch / f"shell{n}"
    folder.mkdir()
    tools = os.pathsep.join(os.path.abspath(p) for p in path.split(os.pathsep))
    environment = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""))
    try:
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", block.text], cwd=folder, env=environment,
                             capture_output=True, text=True, timeout=DEADLINE_SECONDS,
                             stdin=subprocess.DEVNULL, start_new_session=True)
    except subprocess.TimeoutExpired:
        failures.append(f"{block.where()}: the shell sample did not end within {DEADLINE_SECONDS} s")
        return
    if run.returncode != 0:
        failures.append(f"{block.where()}: the shell sample exited with {run.returncode}:\n"
                        f"{(run.stdout + run.stderr).strip()}")


def samples(arguments):
    failures, found = [], []
    for path in arguments.files:
        found.extend(blocks(path))
    java = [b for b in found if b.language == "java"]
    for b in found:
        if b.mark == PROGRAM_MARK and b.language != "java":
            failures.append(f"{b.where()}: marked as a program but not a java block")
        if b.mark == SHELL_MARK and b.language not in ("sh", "bash", "shell"):
            failures.append(f"{b.where()}: marked as a shell sample but not a sh block")
    with tempfile.TemporaryDirectory(prefix="guide-samples.") as temporary:
        scratch = pathlib.Path(temporary)
        check_java(java, arguments.classpath, arguments.javac, scratch, failures)
        programs = [b for b in java if b.mark == PROGRAM_MARK]
        for b in programs:
            if hasattr(b, "compiled"):
                run_program(b, arguments.tuvra_run, arguments.world, arguments.seconds, failures)
        shells = [b for b in found if b.mark == SHELL_MARK and b.language in ("sh", "bash", "shell")]
        for n, b in enumerate(shells):
            run_shell(b, arguments.path, scratch, n, failures)
    for failure in failures:
        print(failure)
    print(f"{len(java)} java samples, {len(programs)} run as programs, {len(shells)} shell samples"
          f" run: {len(failures)} failures")
    return 1 if failures else 0


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids, self.links = set(), []

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        for name in ("id", "name") if tag == "a" else ("id",):
            if attributes.get(name):
                self.ids.add(attributes[name])
        for name in ("href", "src"):
            if name in attributes and attributes[name] is not None and tag in ("a", "img", "link", "script"):
                self.links.append((self.getpos()[0], attributes[name]))


def links(arguments):
    site = pathlib.Path(arguments.site).resolve()
    pages, failures = {}, []

    def page(path):
        if path not in pages:
            parser = Page()
            parser.feed(path.read_text(encoding="utf-8", errors="replace"))
            pages[path] = parser
        return pages[path]

    # The chapters' links; the Javadoc's own pages only as targets.
    sources = [p for p in sorted(site.rglob("*.html")) if "api" not in p.relative_to(site).parts[:1]]
    checked = 0
    for source in sources:
        for line, link in page(source).links:
            parts = urllib.parse.urlsplit(link)
            if parts.scheme or parts.netloc or link.startswith(("mailto:", "javascript:")):
                continue
            target = source if not parts.path else (source.parent / urllib.parse.unquote(parts.path)).resolve()
            if target.is_dir():
                target = target / "index.html"
            checked += 1
            where = f"{source.relative_to(site)}:{line}"
            if site not in target.parents and target != site:
                failures.append(f"{where}: {link} leaves the site")
            elif not target.is_file():
                failures.append(f"{where}: {link}: no such file")
            elif parts.fragment and target.suffix == ".html" and \
                    urllib.parse.unquote(parts.fragment) not in page(target).ids:
                failures.append(f"{where}: {link}: no anchor #{parts.fragment} in {target.relative_to(site)}")
    for failure in failures:
        print(failure)
    print(f"{checked} links of {len(sources)} pages: {len(failures)} failures")
    return 1 if failures or not sources else 0


def main():
    parser = argparse.ArgumentParser(description="Keeps the guide's samples and links true.")
    commands = parser.add_subparsers(dest="command", required=True)
    s = commands.add_parser("samples")
    s.add_argument("--classpath", required=True, help="the jars the java samples compile against")
    s.add_argument("--javac", default="javac")
    s.add_argument("--tuvra-run", required=True)
    s.add_argument("--world", required=True)
    s.add_argument("--seconds", type=int, default=10, help="each program's simulated time limit")
    s.add_argument("--path", required=True, help="folders put first on PATH for the shell samples")
    s.add_argument("files", nargs="+")
    l = commands.add_parser("links")
    l.add_argument("site")
    arguments = parser.parse_args()
    return samples(arguments) if arguments.command == "samples" else links(arguments)


if __name__ == "__main__":
    sys.exit(main())
