#!/usr/bin/env python3
"""pdxcat --serve, driven over HTTP and by headless Chromium.

    viewer_test.py http|browser

The test starts the viewer itself on a free loopback port (it reads the
address the viewer prints), as the servers' tests start theirs
(tests/servers/processes.py): the test's child, as nobody when the test runs
as root, stopped at the end, on a failure and on SIGTERM.  Every request
and every Chromium run has a time limit.

http: hostile names and values come back escaped, the page valid UTF-8;
paths that are no name of the listing (.., absolute paths, encoded
separators) get 404, and a Host header not the viewer's own 403; a table that changed is read afresh and one that went
is 404; the downloads are pdxcat's own output; 50 clients paging at once all
get their pages, each the records pdxcat prints; the damage of a table
stands above its records in the words pdxcat prints; of a folder of many
tables visited, the viewer keeps no more than 64 open.

browser: Chromium's DOM of the folder page of the real tables holds what
pdxcat --list says of each; each table's first page, its last page and the
page before it hold the records of pdxcat --format csv --offsets --limit,
cell for cell (memos: their first lines, and the whole text behind the
link); the graphics of biolife.db load as images of the BMP's own size.  A
screenshot of each page is kept in PDX_VIEWER_ARTIFACTS.

Without chromium the test says so and exits 77 (skipped), unless
PDX_VIEWER_REQUIRED is set, as CI sets it; a pdxcat built without --serve
(no cpp-httplib links in the 32-bit build) is never tested here.
"""
import concurrent.futures
import csv
import html
import html.parser
import http.client
import io
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
from processes import STEP_SECONDS, checked, give_to_server, run, spawn_server, stop_server  # noqa: E402

SKIPPED = 77
csv.field_size_limit(sys.maxsize)  # BLOBs in hex

PDXCAT = os.environ["PDXCAT"]
REALDB = os.environ["PDX_REALDB"]
TABLE_TOOL = os.environ["PDX_VIEWER_TABLES"]
ARTIFACTS = os.environ.get("PDX_VIEWER_ARTIFACTS", "")
CHROMIUM = shutil.which(os.environ.get("PDX_CHROMIUM", "chromium"))
FILTER_ENV = {"PDXFILTER": os.environ["PDXFILTER"]} if "PDXFILTER" in os.environ else {}
CLIENTS = 50


# ------------------------------------------------------------ the viewer

class Viewer:
    """pdxcat --serve FOLDER on a free loopback port."""

    def __init__(self, folder, tmp):
        self.folder, self.tmp = folder, tmp
        self.process = None
        self.host = self.port = None

    def __enter__(self):
        log = os.path.join(self.tmp, f"viewer-{time.monotonic_ns()}.log")
        self.process = spawn_server([PDXCAT, "--serve", self.folder], log)
        deadline = time.monotonic() + STEP_SECONDS
        while True:
            found = re.search(r"serving .* at http://([0-9.]+):([0-9]+)/\n", open(log, errors="replace").read())
            if found:
                self.host, self.port = found.group(1), int(found.group(2))
                return self
            if self.process.poll() is not None or time.monotonic() > deadline:
                stop_server(self.process, signal.SIGTERM)
                raise AssertionError("pdxcat --serve did not start: " + open(log, errors="replace").read()[-2000:])
            time.sleep(0.1)

    def __exit__(self, kind, value, traceback):
        stop_server(self.process, signal.SIGTERM)
        # SIGTERM ends it as it should: status 0 (and no sanitizer's report).
        if kind is None:
            assert self.process.returncode == 0, f"pdxcat --serve ended with status {self.process.returncode}"

    def url(self, target):
        return f"http://{self.host}:{self.port}{target}"

    def get(self, target, method="GET", host=None):
        """(status, headers, body) of the request for `target` exactly as given."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=STEP_SECONDS)
        try:
            conn.request(method, target, headers={"Host": host} if host else {})
            r = conn.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            conn.close()

    def page(self, target):
        status, _, body = self.get(target)
        assert status == 200, f"{target}: status {status}"
        return body.decode("utf-8")  # strict: every page is valid UTF-8


# ------------------------------------------------------------- the pages

class Page(html.parser.HTMLParser):
    """The rows of a page's table of records (or of tables), its links by rel,
    and the text of its <pre>."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.rows, self.rel, self.pre, self.cell = [], {}, None, None
        self.in_body = self.in_lines = self.in_pre = False
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a" and "rel" in a:
            self.rel.setdefault(a["rel"], a["href"])
        if tag == "tbody":
            self.in_body = True
        elif tag == "tr" and self.in_body:
            self.rows.append([])
        elif tag in ("td", "th") and self.in_body:
            self.cell = {"class": a.get("class", ""), "text": "", "lines": "", "href": None, "img": None}
            self.rows[-1].append(self.cell)
        elif tag == "span" and a.get("class") == "lines":
            self.in_lines = True
        elif tag == "a" and self.cell is not None and self.cell["href"] is None:
            self.cell["href"] = a["href"]
        elif tag == "img" and self.cell is not None:
            self.cell["img"] = a["src"]
        elif tag == "pre":
            self.in_pre, self.pre = True, ""

    def handle_endtag(self, tag):
        if tag == "tbody":
            self.in_body = False
        elif tag in ("td", "th"):
            self.cell = None
        elif tag == "span":
            self.in_lines = False
        elif tag == "pre":
            self.in_pre = False

    def handle_data(self, data):
        if self.cell is not None:
            self.cell["text"] += data
            if self.in_lines:
                self.cell["lines"] += data
        if self.in_pre:
            self.pre += data


def pdxcat_rows(table_file, *options):
    """pdxcat --format csv --offsets --blobs hex: its header and its rows."""
    r = run([PDXCAT, "--format", "csv", "--offsets", "--blobs", "hex", *options, table_file],
            env=dict(os.environ, **FILTER_ENV))
    assert r.returncode in (0, 4), f"{table_file}: pdxcat: {r.stderr.decode(errors='replace')}"
    rows = list(csv.reader(io.StringIO(r.stdout.decode(), newline="")))
    return rows[0], rows[1:]


def bmp_size(hex_bytes):
    b = bytes.fromhex(hex_bytes[:60])
    return int.from_bytes(b[18:22], "little", signed=True), abs(int.from_bytes(b[22:26], "little", signed=True))


def check_records(where, page, expected, first, get_memo):
    """The rows of `page` are records `first`, `first` + 1, ... of pdxcat's
    `expected` rows, cell for cell.  The graphics: (src, hex) of each."""
    graphics = []
    assert page.rows, f"{where}: no records"
    for k, row in enumerate(page.rows):
        number = first + k
        want = expected[number - 1]
        got_number, got_offset, cells = row[0]["text"], row[1]["text"], row[2:]
        assert (got_number, got_offset) == (str(number), want[0]), \
            f"{where}: row {k}: record {got_number} at {got_offset}, pdxcat's {number} at {want[0]}"
        assert len(cells) == len(want) - 1, f"{where}: record {number}: {len(cells)} cells"
        for f, (cell, value) in enumerate(zip(cells, want[1:])):
            at = f"{where}: record {number}, field {f}"
            kind = cell["class"]
            if kind == "empty":
                assert value == "", f"{at}: shown empty, pdxcat prints {value!r}"
            elif kind == "memo":
                assert value.startswith(cell["lines"]) and cell["lines"], f"{at}: {cell['lines']!r} / {value!r}"
                if cell["href"] is None:
                    assert cell["lines"] == value, f"{at}: memo {cell['lines']!r} without a link, pdxcat {value!r}"
                else:
                    assert get_memo(cell["href"]) == value, f"{at}: the memo's whole text differs from pdxcat's"
            elif kind in ("graphic", "blob"):
                size = int(re.search(r"([0-9]+) bytes?", cell["text"]).group(1))
                assert size * 2 == len(value), f"{at}: {size} bytes shown, pdxcat has {len(value) // 2}"
                if kind == "graphic":
                    assert cell["img"], f"{at}: a graphic without an image"
                    graphics.append((cell["img"], value))
            else:
                assert cell["text"] == value, f"{at}: {cell['text']!r}, pdxcat prints {value!r}"
    return graphics


# ----------------------------------------------------------------- http

HOSTILE_STEM = b"\xff<i>\"it's\"&amp;"

# What the hostile table's page must show, escaped, and must not hold.
ESCAPED = [
    ("a field name that is markup", "&lt;script&gt;alert(&#39;name&#39;)&lt;/script&gt;"),
    ("a text that is markup", "&lt;script&gt;alert(1)&lt;/script&gt;"),
    ("quotes and a cell's end", "&lt;/td&gt;&lt;td&gt;&quot;x&quot; &amp; &#39;y&#39; &amp;amp;"),
    ("an attribute that runs script", "&lt;img src=x onerror=alert(2)&gt;"),
    ("a comment left open", "&lt;!-- open comment"),
    ("a zero byte in a memo", "with a \\x00 zero byte &lt;/td&gt;&lt;script&gt;"),
    ("a BLOB field's name", "&lt;b&gt;binary&lt;/b&gt;"),
]
UNESCAPED = ["<script>", "<img src=x", "<!-- open", "<b>binary", "<i>\""]

NOT_FOUND = [
    "/t/..", "/t/../etc/passwd", "/t/%2e%2e", "/t/%2E%2E/%2E%2E/etc/passwd", "/t/..%2F..%2Fetc%2Fpasswd",
    "/t/%2Fetc%2Fpasswd", "/%2Fetc%2Fpasswd", "/etc/passwd", "//etc/passwd", "/t//etc/passwd",
    "/t/changing.db", "/t/changing%2Fdownload.csv", "/t/changing%5Cdownload.csv", "/t/changing%00",
    "/t/changing/download.exe", "/t/changing/x/y", "/t/changing/memo?record=1&field=1",
    "/t/changing/blob?record=9&field=1", "/t/CHANGING", "/t/changing%20",
]


def check_hostile(viewer, folder):
    """Names and values that are markup come back escaped."""
    listing = viewer.page("/")
    assert "\ufffd&lt;i&gt;&quot;it&#39;s&quot;&amp;amp;" in listing, "the hostile file name is not shown escaped"
    for bad in UNESCAPED:
        assert bad not in listing, f"the folder page holds {bad!r}"
    link = next(h for h in re.findall(r'href="(/t/[^"]+)"', listing) if "%FF" in h)
    body = viewer.page(link.replace("&amp;", "&"))
    for what, shown in ESCAPED:
        assert shown in body, f"{what}: {shown!r} is not on the page"
    for bad in UNESCAPED:
        assert bad not in body, f"the table page holds {bad!r}"
    page = Page(body)
    assert [len(r) for r in page.rows] == [7, 7, 7], f"the records' cells: {[len(r) for r in page.rows]}"
    assert all(c["class"] == "empty" for c in page.rows[1][2:]), "an empty text or cell is not shown empty"
    memo = viewer.page(page.rows[0][4]["href"].replace("&amp;", "&"))
    assert "fourth line &lt;/pre&gt;" in memo and "</pre>" in memo.split("fourth line", 1)[1], "the memo page"
    status, headers, blob = viewer.get(page.rows[0][5]["href"].replace("&amp;", "&"))
    assert (status, headers.get("Content-Type"), blob) == (200, "application/octet-stream", b"not a picture <i>"), \
        f"the BLOB download: {status} {headers.get('Content-Type')} {blob[:40]!r}"
    assert "attachment" in headers.get("Content-Disposition", ""), headers


def check_not_found(viewer, folder):
    for target in NOT_FOUND:
        status, _, body = viewer.get(target)
        assert status == 404, f"{target}: status {status}"
        assert b"passwd" not in body or b"root:" not in body, f"{target}: a file's bytes"
    for method in ("POST", "PUT", "DELETE"):
        status, _, _ = viewer.get("/t/changing", method)
        assert status >= 400, f"{method} /t/changing: status {status}"
    # Only its own address: a page another name led here is refused.
    for host, wanted in ((f"localhost:{viewer.port}", 200), (f"evil.example:{viewer.port}", 403),
                         (f"127.0.0.1.evil.example:{viewer.port}", 403), ("127.0.0.1", 403)):
        status, _, body = viewer.get("/t/changing", host=host)
        assert status == wanted, f"Host {host}: status {status}"
        assert wanted == 200 or b"row 1" not in body, f"Host {host}: the table's records"


def check_changes(viewer, folder, generated):
    """A table that changed is read afresh; one that went is 404."""
    target = os.path.join(folder, "changing.db")
    for source, records in (("before.db", 3), ("after.db", 5), ("before.db", 3)):
        shutil.copyfile(os.path.join(generated, source), target)
        got = [r[2]["text"] for r in Page(viewer.page("/t/changing")).rows]
        assert got == [str(10 * i) for i in range(1, records + 1)], f"changing.db as {source}: {got}"
    os.remove(target)
    status, _, _ = viewer.get("/t/changing")
    assert status == 404, f"a table that went: status {status}"


def damaged_tables(folder, generated):
    """Tables whose damage the pages tell: a memo file missing, and a table
    file that ends inside a record."""
    shutil.copyfile(os.path.join(generated, "hostile.db"), os.path.join(folder, "nomemo.db"))
    whole = open(os.path.join(generated, "after.db"), "rb").read()
    with open(os.path.join(folder, "cut.db"), "wb") as f:
        f.write(whole[:len(whole) - 1024 + 6 + 24 * 2 + 10])  # into the third record of the one block
    return ["nomemo", "cut"]


def check_damage(viewer, folder, names):
    """The damage stands above the records in the words pdxcat prints."""
    for name in names:
        file = os.path.join(folder, name + ".db")
        r = run([PDXCAT, "--format", "csv", "--blobs", "hex", file], env=dict(os.environ, **FILTER_ENV))
        prefix = f"pdxcat: {file}: "
        want = [line[len(prefix):] for line in r.stderr.decode().splitlines()]
        assert r.returncode == 4 and want and all(line.startswith(prefix) for line in r.stderr.decode().splitlines()), \
            f"{name}: pdxcat: {r.returncode} {r.stderr.decode()}"
        body = viewer.page(f"/t/{name}?size=500")
        section = re.search(r'<section class="damage"><ul>(.*?)</ul></section>', body)
        got = [html.unescape(li) for li in re.findall(r"<li>(.*?)</li>", section.group(1))] if section else []
        assert got == want, f"{name}: the page says {got}, pdxcat {want}"


MANY_TABLES = 150


def check_open_files(tmp, generated):
    """A folder of many tables, each visited: the sessions kept open stay
    within the limit of them all, not one per table."""
    folder = os.path.join(tmp, "many")
    os.mkdir(folder)
    for i in range(MANY_TABLES):
        shutil.copyfile(os.path.join(generated, "before.db"), os.path.join(folder, f"t{i:03d}.db"))
    give_to_server(folder)
    with Viewer(folder, tmp) as viewer:
        for i in range(MANY_TABLES):
            viewer.page(f"/t/t{i:03d}")
        tables_open = sum(os.path.realpath(os.path.join(f"/proc/{viewer.process.pid}/fd", fd)).startswith(folder)
                          for fd in os.listdir(f"/proc/{viewer.process.pid}/fd"))
    assert tables_open <= 64, f"{tables_open} tables of {MANY_TABLES} visited are kept open"


def check_downloads(viewer):
    biolife = os.path.join(REALDB, "p40-dbdemos-biolife.db")
    for ext, options in (("csv", ["--format", "csv"]), ("jsonl", ["--format", "jsonl"])):
        status, headers, body = viewer.get(f"/t/p40-dbdemos-biolife/download.{ext}")
        expected = checked([PDXCAT, *options, biolife], env=dict(os.environ, **FILTER_ENV)).stdout
        assert status == 200 and body == expected, f"download.{ext}: {status}, {len(body)} of {len(expected)} bytes"
    status, headers, body = viewer.get("/t/p40-dbdemos-biolife/download.sqlite")
    sqlite = run([PDXCAT, "--help"]).stdout.decode()
    if "built without the SQLite library" in sqlite:
        assert status == 404, f"download.sqlite without SQLite: {status}"
    else:
        assert status == 200 and body.startswith(b"SQLite format 3\0"), f"download.sqlite: {status} {body[:16]!r}"


def check_clients(viewer):
    """50 clients page at once through of.db; each gets its pages."""
    table = "p35-rparadox-of"
    _, expected = pdxcat_rows(os.path.join(REALDB, table + ".db"))
    start = threading.Barrier(CLIENTS, timeout=STEP_SECONDS)

    def client(i):
        size = (25, 50, 100, 200)[i % 4]
        first = (i * 97) % (len(expected) - 3 * size) + 1
        start.wait()
        for step in range(3):
            at = first + step * size
            page = Page(viewer.page(f"/t/{table}?from={at}&size={size}"))
            check_records(f"client {i}, from {at}", page, expected, at, lambda href: None)
            assert len(page.rows) == min(size, len(expected) - at + 1), f"client {i}: {len(page.rows)} rows"
        return i

    with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
        done = list(pool.map(client, range(CLIENTS), timeout=STEP_SECONDS * 3))
    assert done == list(range(CLIENTS))


def http_test(tmp):
    generated = os.path.join(tmp, "generated")
    folder = os.path.join(tmp, "served")
    os.mkdir(generated)
    os.mkdir(folder)
    checked([TABLE_TOOL, generated])
    for ext in (b".db", b".mb"):
        shutil.copyfile(os.path.join(generated, "hostile" + ext.decode()), os.path.join(os.fsencode(folder),
                                                                                         HOSTILE_STEM + ext))
    shutil.copyfile(os.path.join(generated, "before.db"), os.path.join(folder, "changing.db"))
    damaged = damaged_tables(folder, generated)
    for d in (tmp, folder):
        give_to_server(d)
    with Viewer(folder, tmp) as viewer:
        check_hostile(viewer, folder)
        check_not_found(viewer, folder)
        check_changes(viewer, folder, generated)
        check_damage(viewer, folder, damaged)
    check_open_files(tmp, generated)
    if not os.path.isdir(REALDB):
        assert not os.environ.get("PDX_REALDB_REQUIRED"), f"no real tables in {REALDB}"
        return f"hostile names and values, 404s, a changed table, damage and open files (no real tables in {REALDB})"
    with Viewer(REALDB, tmp) as viewer:
        check_downloads(viewer)
        check_clients(viewer)
    check_schema_panel(tmp)
    return ("hostile names and values, 404s, a changed table, damage, open files, downloads, 50 clients and "
            "the schema panel")


def check_schema_panel(tmp):
    """A table's panel holds what pdxcat --info says of its sibling files,
    a line each; a table without them says so."""
    folder = os.path.join(REALDB, "schema", "dbdemos")
    info = run([PDXCAT, "--info", os.path.join(folder, "orders.db")], env=dict(os.environ, **FILTER_ENV))
    wanted = [line for line in info.stdout.decode().splitlines()
              if line.startswith(("sibling files:", "primary index:", "index ", "check ", "reference "))]
    assert any(line.startswith("reference ") for line in wanted), f"pdxcat --info names no reference: {wanted}"
    with Viewer(folder, tmp) as viewer:
        panel = viewer.page("/t/orders").split('<details class="schema">', 1)[1].split("</details>", 1)[0]
        items = [html.unescape(item) for item in re.findall(r"<li>(.*?)</li>", panel)]
        assert items == wanted, f"the schema panel of orders:\n{items}\npdxcat --info:\n{wanted}"
    with Viewer(REALDB, tmp) as viewer:
        assert "None read for this table." in viewer.page("/t/p40-dbdemos-biolife"), "biolife's schema panel"


# -------------------------------------------------------------- browser

class Chromium:
    def __init__(self, tmp):
        self.profile = os.path.join(tmp, "chromium")
        self.shots = 0

    def args(self, *more):
        return [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-extensions", "--no-first-run",
                f"--user-data-dir={self.profile}", "--window-size=1280,900", *more]

    def dom(self, url, budget_ms=5000):
        return checked(self.args(f"--virtual-time-budget={budget_ms}", "--dump-dom", url)).stdout.decode()

    def screenshot(self, url, name):
        if not ARTIFACTS:
            return
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.shots += 1
        path = os.path.join(ARTIFACTS, f"{self.shots:02d}-{re.sub(r'[^A-Za-z0-9.-]+', '_', name)}.png")
        checked(self.args("--virtual-time-budget=5000", f"--screenshot={path}", url))
        assert os.path.getsize(path) > 0, path


def natural_sizes(chromium, tmp, viewer, sources):
    """The naturalWidth and naturalHeight of each image, as Chromium loads them."""
    probe = os.path.join(tmp, "probe.html")
    with open(probe, "w") as f:
        f.write("<!DOCTYPE html><pre id=out></pre><script>\n"
                f"var srcs = {json.dumps([viewer.url(s.replace('&amp;', '&')) for s in sources])};\n"
                "var sizes = new Array(srcs.length), left = srcs.length;\n"
                "srcs.forEach(function (src, i) {\n"
                "  var img = new Image();\n"
                "  img.onload = img.onerror = function () {\n"
                "    sizes[i] = [img.naturalWidth, img.naturalHeight];\n"
                "    if (--left === 0) document.getElementById('out').textContent = JSON.stringify(sizes);\n"
                "  };\n"
                "  img.src = src;\n"
                "});\n</script>\n")
    page = Page(chromium.dom("file://" + probe, 20000))
    assert page.pre, "the images did not load"
    return [tuple(s) for s in json.loads(page.pre)]


def browser_test(tmp):
    chromium = Chromium(tmp)
    listed = list(csv.reader(io.StringIO(run([PDXCAT, "--list", "--format", "csv", REALDB],
                                             env=dict(os.environ, **FILTER_ENV)).stdout.decode())))
    assert len(listed) > 1, f"pdxcat --list {REALDB} lists no table"
    pages = images = 0
    with Viewer(REALDB, tmp) as viewer:
        folder = Page(chromium.dom(viewer.url("/")))
        chromium.screenshot(viewer.url("/"), "folder")
        got = sorted([c["text"] for c in row] for row in folder.rows)
        want = sorted([v if v else "-" for v in row] for row in listed[1:])
        assert got == want, f"the folder page:\n{got}\npdxcat --list:\n{want}"
        state = listed[0].index("state")
        for row in listed[1:]:
            if row[state] != "readable":
                continue
            file = row[0]
            name = os.path.splitext(os.path.basename(file))[0]
            _, expected = pdxcat_rows(file)

            def get_memo(href):
                return Page(viewer.page(href.replace("&amp;", "&"))).pre

            target = f"/t/{name}"
            first = Page(chromium.dom(viewer.url(target)))
            chromium.screenshot(viewer.url(target), name)
            graphics = check_records(name, first, expected, 1, get_memo)
            pages += 1
            # To the last page and back, as a reader pages: by the links.
            seen = first
            for rel in ("last", "prev", "first"):
                if rel not in seen.rel:
                    break
                href = seen.rel[rel].replace("&amp;", "&")
                at = int(re.search(r"from=([0-9]+)", href).group(1))
                size = int(re.search(r"size=([0-9]+)", href).group(1))
                _, limited = pdxcat_rows(file, "--limit", str(at + size - 1))
                seen = Page(chromium.dom(viewer.url(href)))
                chromium.screenshot(viewer.url(href), f"{name}-{rel}")
                check_records(f"{name}, the {rel} page", seen, limited, at, get_memo)
                assert seen.rows[-1][0]["text"] == str(min(at + size - 1, len(expected))), f"{name}: {rel} page"
                pages += 1
            if graphics:
                sizes = natural_sizes(chromium, tmp, viewer, [src for src, _ in graphics])
                want_sizes = [bmp_size(value) for _, value in graphics]
                assert sizes == want_sizes, f"{name}: images of {sizes}, the BMPs are {want_sizes}"
                images += len(sizes)
    if any(row[0].endswith("biolife.db") for row in listed[1:]):
        assert images > 0, "no graphic of biolife.db was shown as an image"
    return f"{len(listed) - 1} tables listed, {pages} pages compared with pdxcat, {images} images"


def main():
    which = sys.argv[1]
    required = os.environ.get("PDX_VIEWER_REQUIRED")
    missing = None
    if which == "browser" and CHROMIUM is None:
        missing = "no chromium (Debian: chromium)"
    elif which == "browser" and not os.path.isdir(REALDB):
        missing = f"no real tables in {REALDB}"
    if missing:
        print(f"viewer {which}: {missing}" + ("" if required else ": skipped"), file=sys.stderr if required else
              sys.stdout)
        return 1 if required else SKIPPED

    def stop_on_signal(signum, frame):
        raise SystemExit(f"signal {signum}")

    signal.signal(signal.SIGTERM, stop_on_signal)
    tmp = tempfile.mkdtemp(prefix=f"pdx-viewer-{which}-")
    started = time.monotonic()
    try:
        said = {"http": http_test, "browser": browser_test}[which](tmp)
        print(f"viewer {which}: {said}, {time.monotonic() - started:.1f} s")
        return 0
    except AssertionError as e:
        print(f"viewer {which}: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
