#!/usr/bin/env python3
"""The page in a real headless Chromium, driven over WebDriver
(chromium-driver) with nothing but the standard library: pictures of odd
sizes, a translucent and a 16-bit PNG, JPEGs, in all four option
combinations, each download the very file the command-line tool writes for
the same input; scaled pictures at the tool's size; bad files refused in the
tool's words; the Japanese labels; the single-file page from disk; no
request beyond the page's own files.

    browser_test.py TOOL SITE_DIR SINGLE_FILE_HTML PICTURE_DIR WORK_DIR [TEST...]

Names of tests after them (PageTest.test_...) run those alone.
"""
import base64
import functools
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import zipfile
import zlib
from pathlib import Path

TOOL, SITE, SINGLE_FILE, PICTURES, WORK = (None,) * 5
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
COMBINATIONS = [(0, 0), (1, 0), (0, 1), (1, 1)]
# Opaque 8-bit pictures at odd sizes (one not a PNG, read through the
# browser's canvas), a translucent PNG, 16-bit PNGs, a grey PNG keyed on 0,
# 257 colours that --left-half leaves too many for a palette, and JPEGs, one
# turned by its EXIF orientation.
GOOD = ["rgb8.png", "rgb8-large.png", "rgb8.bmp", "rgba8.png", "rgb16.png", "rgba16.png", "palette8.png",
        "grey8-key0.png", "colours257.png", "photo.jpg", "turned.jpg"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tool_output(picture, light, left_half):
    out = Path(WORK) / f"tool-{picture}-light{light}-half{left_half}.png"
    if not out.exists():
        flags = (["--light"] if light else []) + (["--left-half"] if left_half else [])
        subprocess.run([TOOL, *flags, "--quiet", str(Path(PICTURES) / picture), str(out)], check=True)
    return out


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return -1 if len(a) == len(b) else min(len(a), len(b))


def with_orientation(jpeg, orientation):
    """The JPEG with an EXIF segment saying `orientation` after its SOI."""
    tiff = b"MM" + struct.pack(">HIHHHIH", 42, 8, 1, 0x0112, 3, 1, orientation) + bytes(6)
    body = b"Exif\0\0" + tiff
    return jpeg[:2] + struct.pack(">HH", 0xFFE1, len(body) + 2) + body + jpeg[2:]


def rgba_of(path):
    """The pixels of a PNG of 8 bits or fewer a sample, not interlaced (as the
    tool and the page write them), as RGBA: read here, sharing no code with
    either."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    at, chunks, idat = 8, {}, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
        at += 12 + length
    width, height, depth, colour_type, _, _, interlaced = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert depth <= 8 and not interlaced and colour_type in (2, 3, 6), f"{path}: an unexpected PNG form"
    channels = {2: 3, 3: 1, 6: 4}[colour_type]
    bpp = max(1, channels * depth // 8)
    row_bytes = (width * channels * depth + 7) // 8
    raw = zlib.decompress(idat)
    previous = bytearray(row_bytes)
    out = bytearray()
    palette = chunks.get(b"PLTE", b"")
    alphas = chunks.get(b"tRNS", b"")
    for y in range(height):
        start = y * (row_bytes + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + row_bytes])
        for i in range(row_bytes):
            left = row[i - bpp] if i >= bpp else 0
            up, up_left = previous[i], previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xFF
        previous = row
        for x in range(width):
            if colour_type == 3:
                bit = x * depth
                index = (row[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)
                out += palette[3 * index:3 * index + 3] + bytes([alphas[index] if index < len(alphas) else 255])
            elif colour_type == 2:
                out += row[3 * x:3 * x + 3] + b"\xff"
            else:
                out += row[4 * x:4 * x + 4]
    return bytes(out)


def png_size(data):
    return struct.unpack(">II", data[16:24])


class Browser:
    """One Chromium over chromedriver's WebDriver API."""

    def __init__(self, language, downloads, proxy_port):
        self.port = free_port()
        self.profile = tempfile.mkdtemp(prefix="tessapint-chromium-", dir=WORK)
        # Chromium is started here and chromedriver attached to it by address:
        # chromedriver reaches a browser it starts itself at "localhost",
        # which a machine without /etc/hosts (a fresh debootstrap root) does
        # not resolve. Preferences go in the profile for the same reason.
        (Path(self.profile) / "Default").mkdir()
        (Path(self.profile) / "Default" / "Preferences").write_text(json.dumps({
            "intl": {"accept_languages": language},
            "download": {"default_directory": str(downloads), "prompt_for_download": False}}))
        debugging_port = free_port()
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-client-side-phishing-detection", "--disable-domain-reliability",
                "--disable-default-apps", "--metrics-recording-only", "--no-pings",
                "--disable-features=OptimizationHints,OptimizationHintsFetching,"
                "OptimizationGuideModelDownloading,OptimizationTargetPrediction,MediaRouter,"
                "Translate,AutofillServerCommunication",
                f"--user-data-dir={self.profile}", f"--lang={language}", "--window-size=1200,900",
                f"--proxy-server=http://127.0.0.1:{proxy_port}",
                "--remote-debugging-address=127.0.0.1", f"--remote-debugging-port={debugging_port}",
                "about:blank"]
        self.chromium = subprocess.Popen([CHROMIUM, *args],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.driver = subprocess.Popen([CHROMEDRIVER, f"--port={self.port}"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + 30
        for started, ready in ((self.chromium, f"http://127.0.0.1:{debugging_port}/json/version"),
                               (self.driver, self.base + "/status")):
            while True:
                try:
                    with urllib.request.urlopen(ready, timeout=5):
                        break
                except (urllib.error.URLError, ConnectionError):
                    if time.monotonic() > deadline or started.poll() is not None:
                        self.stop_processes()
                        raise RuntimeError(f"{started.args[0]} did not start")
                    time.sleep(0.1)
        capabilities = {"browserName": "chrome", "goog:chromeOptions": {
                            "debuggerAddress": f"127.0.0.1:{debugging_port}"}}
        self.session = self.call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})["sessionId"]
        self.call("POST", self.path("/goog/cdp/execute"), {
            "cmd": "Browser.setDownloadBehavior", "params": {"behavior": "allow", "downloadPath": str(downloads)}})

    def stop_processes(self):
        for process in (self.driver, self.chromium):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"WebDriver {method} {path}: {error.read().decode()}") from None

    def path(self, tail):
        return f"/session/{self.session}{tail}"

    def open(self, url):
        self.call("POST", self.path("/url"), {"url": url})

    def find(self, css):
        return self.call("POST", self.path("/element"), {"using": "css selector", "value": css})[ELEMENT]

    def run(self, script, *args):
        return self.call("POST", self.path("/execute/sync"), {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.call("POST", self.path("/execute/async"), {"script": script, "args": list(args)})

    def choose(self, paths):
        self.call("POST", self.path(f"/element/{self.find('#files')}/value"), {"text": "\n".join(map(str, paths))})

    def click(self, css):
        self.call("POST", self.path(f"/element/{self.find(css)}/click"), {})

    def set_options(self, light, left_half):
        for css, wanted in (("#light", light), ("#left-half", left_half)):
            if bool(self.run(f"return document.querySelector('{css}').checked;")) != bool(wanted):
                self.click(css)

    def wait_for(self, script, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.run(script)
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}")

    def links(self, light, left_half, count):
        """The result links made with these options, once there are `count`."""
        css = f'a[download][data-light="{light}"][data-left-half="{left_half}"]'
        self.wait_for(f"return document.querySelectorAll('{css}').length === {count};",
                      f"{count} results with light={light}, left half={left_half}")
        return self.run(f"return Array.from(document.querySelectorAll('{css}'), "
                        "a => [a.closest('.result').querySelector('.name').textContent, a.download]);")

    def download_bytes(self, name):
        """The bytes behind the result link of input `name`."""
        return fetched_link(self, """
            const result = Array.from(document.querySelectorAll('.result'))
                .find(r => r.querySelector('.name').textContent === arguments[0]);
            return result.querySelector('a[download]');""", name)

    def press(self, *keys):
        """Presses and releases each key in turn, where the focus is."""
        actions = [{"type": kind, "value": key} for key in keys for kind in ("keyDown", "keyUp")]
        self.call("POST", self.path("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def screenshot(self, path):
        Path(path).write_bytes(base64.b64decode(self.call("GET", self.path("/screenshot"))))

    def close(self):
        try:
            self.call("DELETE", self.path(""))
        finally:
            self.stop_processes()


def fetched_link(browser, find_link, *args):
    """The bytes behind the link that the script `find_link` returns (given
    `args`), fetched by the page itself."""
    encoded = browser.run_async("""
        const done = arguments[arguments.length - 1];
        const link = (function () {""" + find_link + """}).apply(null, Array.from(arguments).slice(0, -1));
        fetch(link.href).then(r => r.arrayBuffer()).then(buffer => {
          const bytes = new Uint8Array(buffer);
          let text = '';
          for (let i = 0; i < bytes.length; i += 0x8000)
            text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          done(btoa(text));
        });""", *args)
    return base64.b64decode(encoded)


def link_bytes(browser, css):
    """The bytes behind the link `css` names."""
    return fetched_link(browser, "return document.querySelector(arguments[0]);", css)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    served = []

    def log_message(self, *args):
        pass

    def send_head(self):
        QuietHandler.served.append(self.path)
        return super().send_head()

    def end_headers(self):
        # Every load asks the server again, so that each shows in `served`.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


class TrapProxy(http.server.BaseHTTPRequestHandler):
    """The browser's proxy for every address but loopback: it records each
    request that would have left the machine and refuses it. Chromium's own
    services, which it reaches for whatever the page (seen from Chromium
    left on about:blank behind this proxy: sign-in, the component updater and
    its clock; and, where the switches above do not reach them, optimisation
    hints and form autofill's field types), are not the page's requests."""
    requests = []
    browser_own = ("accounts.google.com", "update.googleapis.com", "clients2.google.com",
                   "optimizationguide-pa.googleapis.com", "content-autofill.googleapis.com")

    def log_message(self, *args):
        pass

    def refuse(self):
        target = self.path.split("://")[-1].split("/")[0].split(":")[0]
        if target not in TrapProxy.browser_own:
            TrapProxy.requests.append(self.requestline)
        self.send_error(403)

    do_GET = do_POST = do_HEAD = do_PUT = do_CONNECT = do_OPTIONS = refuse


def serve(handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class BrowserOnSite(unittest.TestCase):
    """Tests with the site served on loopback, every other address trapped,
    and one English Chromium for the whole class."""
    @classmethod
    def setUpClass(cls):
        QuietHandler.extensions_map[".wasm"] = "application/wasm"
        cls.server = serve(functools.partial(QuietHandler, directory=SITE))
        cls.trap = serve(TrapProxy)
        cls.origin = f"http://127.0.0.1:{cls.server.server_address[1]}"
        cls.downloads = Path(WORK) / "downloads"
        shutil.rmtree(cls.downloads, ignore_errors=True)
        cls.downloads.mkdir(parents=True)
        cls.browser = Browser("en-US", cls.downloads, cls.trap.server_address[1])

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.shutdown()
        cls.trap.shutdown()


class PageTest(BrowserOnSite):

    def open_page(self):
        self.browser.open(self.origin + "/index.html")

    def assert_results_equal_tool(self, browser, pictures, combinations):
        for light, left_half in combinations:
            browser.set_options(light, left_half)
            links = browser.links(light, left_half, len(pictures))
            self.assertEqual(sorted(name for name, _ in links), sorted(pictures))
            for name, download_name in links:
                with self.subTest(picture=name, light=light, left_half=left_half):
                    page = Path(WORK) / f"page-{name}-light{light}-half{left_half}.png"
                    page.write_bytes(browser.download_bytes(name))
                    at = first_difference(page.read_bytes(), tool_output(name, light, left_half).read_bytes())
                    self.assertEqual(at, -1, f"{name}: byte {at} of the file differs from the tool's")

    def test_pictures_equal_the_tool_in_every_combination(self):
        self.open_page()
        self.browser.choose(Path(PICTURES) / name for name in GOOD)
        self.assert_results_equal_tool(self.browser, GOOD, COMBINATIONS)

    def test_screenshot_of_a_picture(self):
        """The README's picture of the page: smooth colours, split half before
        and half after at 2x. Written to the work folder; with
        TESSAPINT_WEB_SCREENSHOT=docs/web-page.png in the environment, there
        too."""
        picture = Path(WORK) / "mandelbrot.png"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "mandelbrot=size=480x270:start_scale=1.5", "-frames:v", "1", str(picture)], check=True)
        self.open_page()
        self.browser.set_options(0, 0)
        self.browser.choose([picture])
        self.browser.links(0, 0, 1)
        out = Path(WORK) / "screenshot-page.png"
        out.write_bytes(self.browser.download_bytes(picture.name))
        tool = Path(WORK) / "screenshot-tool.png"
        subprocess.run([TOOL, "--quiet", str(picture), str(tool)], check=True)
        self.assertEqual(out.read_bytes(), tool.read_bytes(), "the pictured result is not the tool's")
        self.browser.run("""
            const zoom = document.querySelector('.zoom');
            zoom.value = '2';
            zoom.dispatchEvent(new Event('change'));
            document.activeElement.blur();""")
        # Both pictures shown before the shot.
        self.browser.wait_for("return Array.from(document.querySelectorAll('.compare img'), "
                              "i => i.complete && i.naturalWidth > 0).every(Boolean);", "the pictures")
        shot = Path(WORK) / "page.png"
        self.browser.screenshot(shot)
        if os.environ.get("TESSAPINT_WEB_SCREENSHOT"):
            shutil.copyfile(shot, os.environ["TESSAPINT_WEB_SCREENSHOT"])

    def test_output_names_follow_the_tool(self):
        self.open_page()
        self.browser.choose([Path(PICTURES) / "rgb8.png", Path(PICTURES) / "rgb8.bmp",
                             Path(PICTURES) / "rgba8.png"])
        links = dict(self.browser.links(0, 0, 3))
        self.assertEqual(links, {"rgb8.png": "rgb8.png.png", "rgb8.bmp": "rgb8.bmp.png", "rgba8.png": "rgba8.png"})

    def test_a_click_on_the_link_saves_the_same_bytes(self):
        self.open_page()
        self.browser.choose([Path(PICTURES) / "rgba8.png"])
        self.browser.links(0, 0, 1)
        shown = self.browser.download_bytes("rgba8.png")
        self.browser.click("#results a[download]")
        saved = self.downloads / "rgba8.png"
        deadline = time.monotonic() + 30
        while not saved.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(saved.exists(), "the click saved no file")
        self.assertEqual(saved.read_bytes(), shown)

    def test_many_pictures_download_as_one_zip(self):
        self.open_page()
        names = ["rgb8.png", "rgb8.bmp", "rgba8.png", "rgb16.png"]
        self.browser.set_options(1, 0)
        self.browser.choose(Path(PICTURES) / name for name in names)
        links = dict(self.browser.links(1, 0, len(names)))
        self.browser.wait_for("return !!document.getElementById('download-zip');", "the zip link")
        archive = Path(WORK) / "page.zip"
        archive.write_bytes(link_bytes(self.browser, "#download-zip"))
        with zipfile.ZipFile(archive) as unpacked:
            self.assertIsNone(unpacked.testzip(), "a member's CRC does not hold")
            self.assertEqual(sorted(unpacked.namelist()), sorted(links.values()))
            for name, member in links.items():
                with self.subTest(picture=name):
                    self.assertEqual(unpacked.read(member), self.browser.download_bytes(name))
                    self.assertEqual(unpacked.read(member), tool_output(name, 1, 0).read_bytes(),
                                     f"{member} in the zip differs from the tool's")
        # The link saves the same zip, and changing an option makes a new one.
        self.browser.click("#download-zip")
        saved = self.downloads / "tessapint.zip"
        deadline = time.monotonic() + 30
        while not (saved.exists() and saved.stat().st_size == archive.stat().st_size) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(saved.read_bytes(), archive.read_bytes())
        self.browser.set_options(0, 0)
        self.browser.links(0, 0, len(names))
        self.browser.wait_for("return !!document.getElementById('download-zip');", "the new zip link")
        self.assertNotEqual(link_bytes(self.browser, "#download-zip"), archive.read_bytes())

    def test_a_pasted_picture_is_dithered(self):
        self.open_page()
        encoded = base64.b64encode((Path(PICTURES) / "rgba8.png").read_bytes()).decode()
        # What a paste of a copied file gives the page: a paste event whose
        # clipboard data holds the file.
        self.browser.run("""
            const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
            const data = new DataTransfer();
            data.items.add(new File([bytes], 'rgba8.png', { type: 'image/png' }));
            document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));""",
                         encoded)
        self.assert_results_equal_tool(self.browser, ["rgba8.png"], [(0, 0), (0, 1)])

    def test_bad_files_are_named_and_the_page_goes_on(self):
        self.open_page()
        bad = Path(WORK) / "bad"
        bad.mkdir(exist_ok=True)
        good = (Path(PICTURES) / "rgb8.png").read_bytes()
        (bad / "notes.png").write_text("not a picture at all")
        (bad / "cut.png").write_bytes(good[: len(good) // 2])
        # A header that claims 20000 x 20000 pixels (its CRC made good).
        header = good[12:16] + struct.pack(">II", 20000, 20000) + good[24:29]
        (bad / "huge.png").write_bytes(good[:12] + header + struct.pack(">I", zlib.crc32(header)) + good[33:])
        # A whole zlib stream that ends a row before the image does.
        raw = zlib.decompress(good[good.index(b"IDAT") + 4:])
        short = zlib.compress(raw[: -1 - 37 * 3])
        idat = b"IDAT" + short
        at = good.index(b"IDAT") - 4
        (bad / "short.png").write_bytes(good[:at] + struct.pack(">I", len(short)) + idat
                                        + struct.pack(">I", zlib.crc32(idat)) + good[-12:])
        short_stream = subprocess.run([TOOL, "--quiet", str(bad / "short.png"), str(bad / "short.png.png")],
                                      capture_output=True, text=True).stderr.strip()
        photo = (Path(PICTURES) / "photo.jpg").read_bytes()
        (bad / "cut.jpg").write_bytes(photo[: len(photo) // 2])
        cut_jpeg = subprocess.run([TOOL, "--quiet", str(bad / "cut.jpg"), str(bad / "cut.jpg.png")],
                                  capture_output=True, text=True).stderr.strip()
        # Formats no browser here reads, known by their signatures.
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(Path(PICTURES) / "rgb8.png"), str(bad / "scan.tiff")],
                       check=True)
        (bad / "phone.heic").write_bytes(struct.pack(">I", 24) + b"ftypheic" + b"\0\0\0\0mif1heic" + bytes(64))
        expected = {"notes.png": "not a picture", "cut.png": "damaged", "huge.png": "too large",
                    # The tool's own message, after its name for the file.
                    "cut.jpg": cut_jpeg.split(": ", 2)[2], "short.png": short_stream.split(": ", 2)[2],
                    "scan.tiff": "TIFF", "phone.heic": "HEIC"}
        self.assertTrue(expected["cut.jpg"].startswith("truncated JPEG"), cut_jpeg)
        self.browser.choose([Path(PICTURES) / "rgb8-large.png", *(bad / name for name in expected)])
        self.browser.wait_for(f"return document.querySelectorAll('.status.error').length === {len(expected)};",
                              f"{len(expected)} errors")
        errors = dict(self.browser.run("return Array.from(document.querySelectorAll('.status.error'), "
                                       "s => [s.closest('.result').querySelector('.name').textContent, "
                                       "s.textContent]);"))
        for name, words in expected.items():
            self.assertIn(words, errors[name], name)
        # The good picture is still there, and the page still works.
        self.assert_results_equal_tool(self.browser, ["rgb8-large.png"], [(0, 0), (1, 1)])
        self.browser.choose([Path(PICTURES) / "rgb16.png"])
        self.browser.links(1, 1, 2)

    def worker_answer(self, picture, **options):
        """The picture worker's answer for the file `picture`, sent to a
        worker of its own: { png (base64), crc } or { kind, error }."""
        encoded = base64.b64encode(Path(picture).read_bytes()).decode()
        return self.browser.run_async("""
            const [encoded, name, options, done] = arguments;
            const bytes = Uint8Array.from(atob(encoded), c => c.charCodeAt(0));
            const worker = new Worker('worker.js');
            worker.onmessage = async (event) => {
              if (event.data.type === 'ready') return;
              worker.terminate();
              const { png, kind, error, crc } = event.data;
              if (!png) return done({ kind, error });
              const data = new Uint8Array(await png.arrayBuffer());
              let text = '';
              for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
              done({ png: btoa(text), crc });
            };
            const type = name.endsWith('.gif') ? 'image/gif' : '';
            worker.postMessage({ type: 'open', id: 1, version: 1, file: new File([bytes], name, { type }),
                                light: false, leftHalf: false, ...options });""",
                                           encoded, Path(picture).name, options)

    def test_pictures_are_scaled_to_the_tool_s_size(self):
        """The worker's `width` and `height` (the tool's --width and --height):
        the tool's size; the bytes, against the tool, are core_test's."""
        self.open_page()
        cases = [("rgb8.png", 20, 0), ("photo.jpg", 0, 7), ("turned.jpg", 9, 31), ("rgb8.bmp", 50, 0)]
        for name, width, height in cases:
            with self.subTest(picture=name, width=width, height=height):
                answer = self.worker_answer(Path(PICTURES) / name, width=width, height=height)
                self.assertIn("png", answer, answer)
                page = base64.b64decode(answer["png"])
                self.assertEqual(answer["crc"], zlib.crc32(page))
                flags = [*(["--width", str(width)] if width else []), *(["--height", str(height)] if height else [])]
                tool = Path(WORK) / f"tool-scaled-{name}.png"
                subprocess.run([TOOL, "--quiet", *flags, str(Path(PICTURES) / name), str(tool)], check=True)
                self.assertEqual(png_size(page), png_size(tool.read_bytes()))

    def test_animated_pictures_are_no_stills(self):
        """The page sends animated GIFs the video's way; one that reaches the
        picture worker, or an APNG, is refused as animated, not taken as its
        first frame."""
        self.open_page()
        for name, form in (("moving.gif", "gif"), ("moving.png", "apng")):
            with self.subTest(picture=name):
                path = Path(WORK) / name
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=16x12:rate=5",
                                "-frames:v", "3", "-f", form, str(path)], check=True)
                self.assertEqual(self.worker_answer(path).get("kind"), "animated")
        # A GIF of one frame is a still.
        still = Path(WORK) / "still.gif"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=16x12", "-frames:v", "1",
                        str(still)], check=True)
        self.assertIn("png", self.worker_answer(still))

    def test_the_options_work_from_the_keyboard(self):
        self.open_page()
        self.browser.choose([Path(PICTURES) / "rgb8.png"])
        self.browser.links(0, 0, 1)
        self.browser.run("document.getElementById('files').focus();")
        tab, space = "\ue004", " "
        self.browser.press(tab, space)
        self.assertEqual(self.browser.run("return document.activeElement.id;"), "light")
        self.browser.links(1, 0, 1)
        self.browser.press(tab, space)
        self.assertEqual(self.browser.run("return document.activeElement.id;"), "left-half")
        self.browser.links(1, 1, 1)

    def test_no_request_leaves_the_page_s_own_files(self):
        QuietHandler.served.clear()
        TrapProxy.requests.clear()
        self.browser.open(self.origin + "/index.html")
        self.browser.choose([Path(PICTURES) / "rgb8.png", Path(PICTURES) / "rgb8.bmp"])
        self.browser.links(0, 0, 2)
        # The worker's own fetches are seen too.
        self.assertIn("/tessapint-core.wasm", QuietHandler.served)
        self.assertEqual(TrapProxy.requests, [])

    def test_japanese_labels(self):
        self.open_page()
        browser = Browser("ja", self.downloads, self.trap.server_address[1])
        try:
            browser.open(self.origin + "/index.html")
            labels = browser.run("return ['light', 'left-half'].map(id => "
                                 "document.getElementById(id).closest('label').textContent.trim());")
            self.assertEqual(labels, ["軽いフィルタを使う", "右半分にはフィルタをかけない"])
            self.assertEqual(browser.run("return document.documentElement.lang;"), "ja")
        finally:
            browser.close()
        english = self.browser.run("return document.getElementById('light').closest('label').textContent.trim();")
        self.assertEqual(english, "Use the light filter")

    def test_single_file_page_from_disk(self):
        QuietHandler.served.clear()
        TrapProxy.requests.clear()
        self.browser.open(Path(SINGLE_FILE).resolve().as_uri())
        self.browser.choose(Path(PICTURES) / name for name in ("rgba8.png", "rgb8.bmp", "rgb16.png"))
        self.assert_results_equal_tool(self.browser, ["rgba8.png", "rgb8.bmp", "rgb16.png"], [(0, 0), (1, 1)])
        self.assertEqual(QuietHandler.served, [])
        self.assertEqual(TrapProxy.requests, [])


def main():
    global TOOL, SITE, SINGLE_FILE, PICTURES, WORK
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    TOOL, SITE, SINGLE_FILE, PICTURES, WORK = (str(Path(a).resolve()) for a in sys.argv[1:6])
    Path(WORK).mkdir(parents=True, exist_ok=True)
    # A picture the page reads through the browser's decoders, not its own.
    bmp = Path(PICTURES) / "rgb8.bmp"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(Path(PICTURES) / "rgb8.png"), str(bmp)], check=True)
    # JPEGs, one with an EXIF orientation that turns it on its side.
    photo = Path(PICTURES) / "photo.jpg"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=67x41", "-frames:v", "1",
                    "-q:v", "4", str(photo)], check=True)
    (Path(PICTURES) / "turned.jpg").write_bytes(with_orientation(photo.read_bytes(), 6))
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[6:]])


if __name__ == "__main__":
    main()
