#!/usr/bin/env python3
"""Catches a page or an export that its readers cannot take at their word:
HTML that does not parse or leaves an element open, a page that needs the
network or a script, a finding or a figure of the JSON that the page of the
same run lacks or shows with other numbers, a missing gnuplot that the page
or stderr keeps quiet about (or says more than once), a page a browser draws
blank or with console errors, a page that scrolls sideways at 1280 px (a
table cut off in its box, a plot wider than the column) or draws its
plots' text below 11 px, and a benchmark-json row without a field, or
with a field of another type, than Google Benchmark's readers expect.

usage: page_test.py page|screenshot|benchmark SWEEP_BINARY SCRATCH_DIR
Exit status 77: skipped (said on stdout, with the reason).
"""

import html.parser
import json
import statistics
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77
# Small and quick, yet every lesson's kernels at two counts and two sizes.
SWEEP = ["--threads", "1,3", "--elements", "1001,2^14", "--repetitions", "3",
         "--precision", "0", "--max-time", "2", "--warmup", "0"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(binary, args, env=None):
    done = subprocess.run([binary] + args, capture_output=True, text=True,
                          env=env, timeout=600)
    if done.returncode != 0:
        fail(f"{binary} {' '.join(args)} exited {done.returncode}: "
             f"{done.stderr[-2000:]}")
    return done


VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
        "meta", "source", "track", "wbr"}


class Page(html.parser.HTMLParser):
    """The page's elements, checked for balance; its text; its findings."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open = []
        self.ids = set()
        self.text = []
        self.findings = {}    # id -> sentence
        self.figures = []     # (what, median, low, high)
        self.external = []    # src/href that leave the page
        self.scripts = 0
        self.svgs = 0
        self.sentence_depth = None
        self.sentence = []
        self.current = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "script":
            self.scripts += 1
        if tag == "svg":
            self.svgs += 1
        if "id" in a and not self.in_svg():
            self.ids.add(a["id"])
        for key in ("src", "href"):
            value = a.get(key) or ""
            if re.match(r"^(https?:)?//", value):
                self.external.append(value)
        if tag == "li" and "data-finding" in a:
            self.current = a["data-finding"]
        if tag == "tr" and "data-what" in a:
            self.figures.append((a["data-what"], a["data-median"],
                                 a["data-low"], a["data-high"]))
        if tag == "span" and a.get("class") == "sentence":
            self.sentence_depth = len(self.open)
            self.sentence = []
        if tag not in VOID:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        # <path ... /> inside SVG: opened and closed at once.
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.open.pop()

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.open or self.open[-1] != tag:
            fail(f"</{tag}> closes <{self.open[-1] if self.open else '-'}> "
                 f"at line {self.getpos()[0]}")
        self.open.pop()
        if self.sentence_depth is not None and len(self.open) == self.sentence_depth:
            self.findings[self.current] = "".join(self.sentence)
            self.sentence_depth = None

    def handle_data(self, data):
        self.text.append(data)
        if self.sentence_depth is not None:
            self.sentence.append(data)

    def in_svg(self):
        return "svg" in self.open


def parse_page(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not text.startswith("<!DOCTYPE html>"):
        fail(f"{path} does not start with <!DOCTYPE html>")
    page = Page()
    page.feed(text)
    page.close()
    if page.open:
        fail(f"{path} leaves open: {page.open}")
    return page


def json_number_text(value):
    """As the writers print a number: %.10g, null for none."""
    if value is None:
        return "null"
    return "%.10g" % value


def check_page_against_json(page, data):
    for section in ("machine", "findings", "plots", "tables", "reading"):
        if section not in page.ids:
            fail(f"the page has no section #{section}")
    if page.scripts:
        fail("the page holds a <script>: it must read without one")
    if page.external:
        fail(f"the page reaches outside itself: {page.external[:3]}")
    findings = data["findings"]
    if not findings:
        fail("the JSON has no findings")
    wanted = []
    for f in findings:
        if page.findings.get(f["id"]) != f["sentence"]:
            fail(f"finding {f['id']}: the page says "
                 f"{page.findings.get(f['id'])!r}, the JSON {f['sentence']!r}")
        for g in f["figures"]:
            wanted.append((g["what"], json_number_text(g["median"]),
                           json_number_text(g["low"]), json_number_text(g["high"])))
    missing = [w for w in wanted if w not in page.figures]
    if missing:
        fail(f"figures of the JSON not on the page: {missing[:3]}")
    if len(page.figures) != len(wanted):
        fail(f"the page shows {len(page.figures)} figures, the JSON {len(wanted)}")
    return len(findings), len(wanted)


def sweep_with_page(binary, scratch, name, env=None):
    page = os.path.join(scratch, name + ".html")
    done = run(binary, SWEEP + ["--format", "json", "--report", page], env=env)
    return page, json.loads(done.stdout), done.stderr


def check_saved_page(binary, scratch, json_path, page):
    """The same run's page from its saved JSON: the same findings, the same
    figures (to the digits the JSON keeps of the rounds)."""
    saved_path = os.path.join(scratch, "page-saved.html")
    run(binary, ["report", json_path, "-o", saved_path])
    saved = parse_page(saved_path)
    if saved.findings != page.findings:
        differ = [k for k in page.findings if saved.findings.get(k) != page.findings[k]]
        fail(f"the page of the saved run states other findings: {differ}: "
             f"{[saved.findings.get(k) for k in differ][:2]}")
    if len(saved.figures) != len(page.figures):
        fail(f"the saved run's page has {len(saved.figures)} figures, the "
             f"live one {len(page.figures)}")
    for live, again in zip(page.figures, saved.figures):
        same = live[0] == again[0] and all(
            (a == "null") == (b == "null") and
            (a == "null" or abs(float(a) - float(b)) <= 1e-6 * abs(float(a)) + 1e-12)
            for a, b in zip(live[1:], again[1:]))
        if not same:
            fail(f"figure {live} is {again} on the saved run's page")
    print("page of the saved run: the same findings and figures")


def test_page(binary, scratch):
    path, data, _ = sweep_with_page(binary, scratch, "page")
    page = parse_page(path)
    n, figures = check_page_against_json(page, data)
    if shutil.which("gnuplot") and page.svgs == 0:
        fail("gnuplot is on PATH, yet the page has no plot")
    print(f"page: {n} findings and {figures} figures agree with the JSON; "
          f"{page.svgs} inline SVG")

    json_path = os.path.join(scratch, "page.json")
    with open(json_path, "w") as f:
        json.dump(data, f)
    # A build without the JSON reader cannot read the run back: the rest is
    # checked, and the test ends as a visible skip that says so.
    unread = None
    if os.environ.get("PARSUM_JSON_READER") == "0":
        unread = ("this build has no JSON reader (nlohmann-json3-dev), so "
                  "the page of a saved run is not checked")
    else:
        check_saved_page(binary, scratch, json_path, page)

    # What report refuses, it refuses in one line and with status 2.
    for args in (["report"], ["report", os.path.join(scratch, "absent.json")],
                 ["report", json_path, json_path]):
        done = subprocess.run([binary] + args, capture_output=True, text=True,
                              timeout=60)
        if done.returncode != 2 or done.stdout or len(done.stderr.splitlines()) != 1:
            fail(f"{' '.join(args)}: status {done.returncode}, stdout "
                 f"{done.stdout[:80]!r}, stderr {done.stderr!r}")

    # Without gnuplot: the page is still written, says why it has no plot,
    # and stderr says so in one note.
    env = dict(os.environ, PATH=os.path.join(scratch, "no-such-dir"))
    path, data, err = sweep_with_page(binary, scratch, "page-no-gnuplot", env)
    page = parse_page(path)
    check_page_against_json(page, data)
    if page.svgs != 0:
        fail("a page drawn without gnuplot holds an SVG")
    if "gnuplot is not on PATH" not in "".join(page.text):
        fail("the page drawn without gnuplot does not say why it has no plot")
    notes = [l for l in err.splitlines() if "gnuplot" in l]
    if len(notes) != 1 or not notes[0].startswith("note: "):
        fail(f"stderr should hold one note about gnuplot, holds: {notes}")
    print("page without gnuplot: written, says so on the page and in one note")
    if unread:
        print("SKIPPED: " + unread)
        sys.exit(SKIP)


def png_pixels(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    if depth != 8 or colour not in (2, 6):
        fail(f"{path}: PNG of depth {depth}, colour type {colour}, not read here")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    return width, height, bpp, rows


# Run in a copy of the page (the page itself holds no script): how wide
# the document and each box that may scroll are, and the smallest text of
# the inline plots as drawn, its font size times the SVG's scale.
MEASURE = r"""
(function () {
  const over = [];
  for (const e of document.querySelectorAll('.scroll, table, figure, dl')) {
    if (e.scrollWidth > e.clientWidth + 1) {
      over.push((e.className || e.tagName) + ' ' + e.scrollWidth + ' in ' +
                e.clientWidth);
    }
  }
  let smallest = null, texts = 0;
  for (const svg of document.querySelectorAll('figure svg')) {
    const box = svg.viewBox && svg.viewBox.baseVal;
    const scale = box && box.width ?
        svg.getBoundingClientRect().width / box.width : 1;
    for (const t of svg.querySelectorAll('text')) {
      if (!t.textContent.trim()) continue;
      const px = parseFloat(getComputedStyle(t).fontSize) * scale;
      texts++;
      if (smallest === null || px < smallest) smallest = px;
    }
  }
  const root = document.scrollingElement;
  document.title = JSON.stringify({scroll_width: root.scrollWidth,
    client_width: root.clientWidth, over: over, smallest: smallest,
    texts: texts});
})();
"""

WIDTH = 1280  # a laptop's


def chromium_args(browser, profile):
    args = [browser, "--headless", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--user-data-dir=" + profile,
            f"--window-size={WIDTH},2000"]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")  # chromium refuses root otherwise
    return args


def check_layout(browser, path, scratch):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    probe = os.path.join(scratch, "measured.html")
    with open(probe, "w", encoding="utf-8") as f:
        f.write(text.replace("</body>", "<script>" + MEASURE + "</script></body>"))
    profile = tempfile.mkdtemp(prefix="chromium-", dir=scratch)
    done = subprocess.run(chromium_args(browser, profile) +
                          ["--dump-dom", "file://" + os.path.abspath(probe)],
                          capture_output=True, text=True, timeout=180)
    shutil.rmtree(profile, ignore_errors=True)
    found = re.search(r"<title>(\{.*?\})</title>", done.stdout)
    if done.returncode != 0 or not found:
        fail(f"chromium measured nothing: exit {done.returncode}, "
             f"{done.stderr[-1000:]}")
    m = json.loads(html.unescape(found.group(1)))
    if m["scroll_width"] > WIDTH or m["scroll_width"] > m["client_width"]:
        fail(f"at {WIDTH} px the page is {m['scroll_width']} px wide "
             f"(the window shows {m['client_width']}): it scrolls sideways")
    if m["over"]:
        fail(f"at {WIDTH} px boxes scroll sideways: {m['over'][:3]}")
    if shutil.which("gnuplot"):
        if not m["texts"]:
            fail("gnuplot is on PATH, yet the page's plots hold no text")
        if m["smallest"] < 11:
            fail(f"the plots' smallest text is {m['smallest']:.1f} px at "
                 f"{WIDTH} px, below 11")
    return m


def test_screenshot(binary, scratch):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        print("SKIPPED: chromium is not installed, so no page is drawn "
              "(apt-get install chromium)")
        sys.exit(SKIP)
    path, _, _ = sweep_with_page(binary, scratch, "screenshot")
    shot = os.path.join(scratch, "screenshot.png")
    if os.path.exists(shot):
        os.remove(shot)
    profile = tempfile.mkdtemp(prefix="chromium-", dir=scratch)
    args = chromium_args(browser, profile) + [
        "--enable-logging=stderr", "--v=0", "--screenshot=" + shot,
        "file://" + os.path.abspath(path)]
    done = subprocess.run(args, capture_output=True, text=True, timeout=180)
    shutil.rmtree(profile, ignore_errors=True)
    if done.returncode != 0 or not os.path.exists(shot):
        fail(f"chromium exited {done.returncode} without a screenshot: "
             f"{done.stderr[-2000:]}")
    console = [l for l in done.stderr.splitlines()
               if re.search(r"CONSOLE\(\d+\)|Uncaught|Failed to load resource", l)]
    if console:
        fail(f"the page logged to the console: {console[:3]}")
    width, height, bpp, rows = png_pixels(shot)
    inked, colours = 0, set()
    for line in rows[::4]:
        for x in range(0, width * bpp, bpp * 4):
            pixel = bytes(line[x:x + 3])
            colours.add(pixel)
            if min(pixel) < 200:
                inked += 1
    sampled = len(rows[::4]) * len(range(0, width * bpp, bpp * 4))
    if inked < sampled // 100 or len(colours) < 8:
        fail(f"{shot} looks blank: {inked} of {sampled} sampled pixels inked, "
             f"{len(colours)} colours")
    print(f"screenshot: {shot}, {width}x{height}, {inked} of {sampled} "
          f"sampled pixels inked, {len(colours)} colours, no console output")
    m = check_layout(browser, path, scratch)
    smallest = "no plot" if m["smallest"] is None else f"{m['smallest']:.1f} px"
    print(f"layout at {WIDTH} px: {m['scroll_width']} px wide, no box scrolls "
          f"sideways; smallest plot text {smallest} of {m['texts']} texts")


def test_benchmark(binary, scratch):
    done = run(binary, SWEEP + ["--format", "benchmark-json"])
    data = json.loads(done.stdout)

    def expect(obj, key, types, where):
        if key not in obj:
            fail(f"{where}: no {key!r}")
        # bool is an int in Python; JSON readers tell them apart.
        if type(obj[key]) not in types:
            fail(f"{where}: {key!r} is {type(obj[key]).__name__}, "
                 f"not {'/'.join(t.__name__ for t in types)}")

    context = data.get("context")
    if not isinstance(context, dict):
        fail("no context object")
    for key, types in (("date", (str,)), ("host_name", (str,)),
                       ("executable", (str,)), ("num_cpus", (int,)),
                       ("mhz_per_cpu", (int,)), ("cpu_scaling_enabled", (bool,)),
                       ("caches", (list,)), ("load_avg", (list,)),
                       ("library_build_type", (str,))):
        expect(context, key, types, "context")
    for cache in context["caches"]:
        for key, types in (("type", (str,)), ("level", (int,)),
                           ("size", (int,)), ("num_sharing", (int,))):
            expect(cache, key, types, "context.caches[]")
    rows = data.get("benchmarks")
    if not isinstance(rows, list) or not rows:
        fail("no benchmarks array, or an empty one")
    number = (int, float)
    aggregates, rounds, counters = {}, {}, {}
    for i, row in enumerate(rows):
        where = f"benchmarks[{i}]"
        for key, types in (("name", (str,)), ("run_name", (str,)),
                           ("run_type", (str,)), ("family_index", (int,)),
                           ("per_family_instance_index", (int,)),
                           ("repetitions", (int,)), ("threads", (int,)),
                           ("iterations", (int,)), ("real_time", number),
                           ("cpu_time", number), ("time_unit", (str,))):
            expect(row, key, types, where)
        m = re.fullmatch(r"([a-z_]+)/threads:(\d+)/elements:(\d+)", row["run_name"])
        if not m:
            fail(f"{where}: run_name {row['run_name']!r} is not "
                 "kernel/threads:T/elements:N")
        if int(m.group(2)) != row["threads"]:
            fail(f"{where}: threads {row['threads']} but the name says {m.group(2)}")
        if row["time_unit"] not in ("ns", "us", "ms", "s"):
            fail(f"{where}: time_unit {row['time_unit']!r}")
        # A spread can be 0; a time cannot.
        spread = row.get("aggregate_name") == "stddev"
        if row["iterations"] < 1 or row["real_time"] < 0 or \
                (row["real_time"] == 0 and not spread):
            fail(f"{where}: {row['iterations']} iterations, real_time {row['real_time']}")
        if row["run_type"] == "iteration":
            expect(row, "repetition_index", (int,), where)
            rounds.setdefault(row["run_name"], []).append(row["real_time"])
            if row["name"] != row["run_name"]:
                fail(f"{where}: an iteration row named {row['name']!r}")
        elif row["run_type"] == "aggregate":
            expect(row, "aggregate_name", (str,), where)
            expect(row, "aggregate_unit", (str,), where)
            if row["name"] != row["run_name"] + "_" + row["aggregate_name"]:
                fail(f"{where}: aggregate {row['name']!r} of {row['run_name']!r}")
            aggregates.setdefault(row["run_name"], {})[row["aggregate_name"]] = \
                row["real_time"]
            if row["aggregate_name"] == "median":
                counters[row["run_name"]] = row
        else:
            fail(f"{where}: run_type {row['run_type']!r}")
    for run_name, a in aggregates.items():
        if set(a) != {"mean", "median", "stddev", "ci95_low", "ci95_high"}:
            fail(f"{run_name}: aggregates {sorted(a)}")
        # Google Benchmark's mean and sample standard deviation of the
        # repetitions, to the printed precision.
        times = rounds.get(run_name, [])
        if len(times) < 2:
            fail(f"{run_name}: {len(times)} iteration rows")
        for name, want in (("mean", statistics.mean(times)),
                           ("stddev", statistics.stdev(times))):
            if abs(a[name] - want) > 1e-6 * max(abs(want), 1.0):
                fail(f"{run_name}: {name} {a[name]}, the rounds give {want}")
        # The point's figures ride on the median row as counters.
        for key in ("gb_per_s", "percent_of_static", "speedup", "rounds"):
            expect(counters[run_name], key, number, f"{run_name}_median")
        if not a["ci95_low"] <= a["median"] <= a["ci95_high"]:
            fail(f"{run_name}: median {a['median']} outside [{a['ci95_low']}, "
                 f"{a['ci95_high']}]")
    print(f"benchmark-json: {len(rows)} rows, {len(aggregates)} points, "
          "every field present with its type")


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    mode, binary, scratch = sys.argv[1:]
    os.makedirs(scratch, exist_ok=True)
    {"page": test_page, "screenshot": test_screenshot,
     "benchmark": test_benchmark}[mode](binary, scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
