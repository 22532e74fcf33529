#!/usr/bin/env python3
"""The page as its users meet it, in headless Chromium (the Browser of
browser_test.py): the names of the results and of the zip's members, the
view at each zoom, "Download all" and the zip with GIFs in them, the
wording of times, options and refusals, the picture size fields, the names
that assistive technology reads, the page in Japanese, and the favicon.

    page_test.py TOOL SITE_DIR SINGLE_FILE_HTML PICTURE_DIR WORK_DIR [TEST...]
"""
import re
import struct
import subprocess
import sys
import time
import unittest
import zipfile
import zlib
from pathlib import Path

import browser_test
from browser_test import Browser, BrowserOnSite, QuietHandler, TrapProxy, first_difference, link_bytes, png_size, rgba_of

TOOL, SITE, SINGLE_FILE, PICTURES, WORK = (None,) * 5
FILES = None


def png(path, width, height, pixel):
    """An 8-bit RGB PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    return Path(path)


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *map(str, arguments)], check=True)


def make_files(folder):
    """The test files, made once: pictures of chosen sizes, a short video,
    GIFs of one and of several frames, and files the page must refuse."""
    folder.mkdir(parents=True, exist_ok=True)
    ramp = lambda x, y: (x * 7 % 256, y * 5 % 256, (x + y) * 3 % 256)  # noqa: E731
    png(folder / "wide.png", 3000, 120, ramp)
    png(folder / "tall.png", 120, 3000, ramp)
    png(folder / "small.png", 40, 30, ramp)
    for name, recipe in {
        "long.mp4": ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=3", "-c:v", "libx264",
                     "-preset", "ultrafast", "-pix_fmt", "yuv420p"],
        "clip.webm": ["-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=0.5",
                      "-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-b:v", "200k"],
        "still.gif": ["-f", "lavfi", "-i", "testsrc2=size=48x32:rate=1", "-frames:v", "1"],
        "moving.gif": ["-f", "lavfi", "-i", "testsrc2=size=48x32:rate=10:duration=0.4"],
        "cut.jpg": ["-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1"],
        "photo.tiff": ["-f", "lavfi", "-i", "testsrc2=size=32x24", "-frames:v", "1"],
        "moving.apng": ["-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10:duration=0.3", "-plays", "0",
                        "-f", "apng"],
    }.items():
        if not (folder / name).exists():
            ffmpeg(*recipe, folder / name)
    cut = folder / "cut.jpg"
    if cut.stat().st_size > 2000:
        cut.write_bytes(cut.read_bytes()[:cut.stat().st_size // 2])
    png_cut = (Path(PICTURES) / "rgb8.png").read_bytes()
    (folder / "cut.png").write_bytes(png_cut[:len(png_cut) // 2])
    # The start of an HEIC file from a phone: an ISO box naming the brand.
    (folder / "photo.heic").write_bytes(struct.pack(">I", 24) + b"ftypheic" + b"\0\0\0\0" + b"mif1heic"
                                        + bytes(64))
    return folder


def tool_refusal(path):
    """The tool's message for a file it refuses, without its own name and
    the file's."""
    run = subprocess.run([TOOL, "--quiet", str(path), str(Path(WORK) / "refused.png")],
                         capture_output=True, text=True)
    assert run.returncode != 0, f"the tool took {path}"
    message = run.stderr.strip().splitlines()[-1]
    prefix = f"tessapint: {path}: "
    assert message.startswith(prefix), message
    return message[len(prefix):]


class PageOnSite(BrowserOnSite):
    def open_page(self, browser=None, url=None):
        (browser or self.browser).open(url or self.origin + "/index.html")

    def results(self, browser=None):
        """(file name, download name or None, state) of each result, in page order."""
        return (browser or self.browser).run("""
            return Array.from(document.querySelectorAll('#results .result'), r => [
              r.querySelector('.name').textContent,
              r.querySelector('a[download]') ? r.querySelector('a[download]').download : null,
              r.dataset.state]);""")

    def wait_until_settled(self, count, browser=None, timeout=120):
        """Waits until `count` results are there and none is still working."""
        (browser or self.browser).wait_for(
            f"const all = document.querySelectorAll('#results .result');"
            f"return all.length === {count} && Array.from(all).every(r => r.dataset.state !== 'working');",
            f"{count} finished results", timeout)

    def set_field(self, css, value, browser=None):
        (browser or self.browser).run(
            "const field = document.querySelector(arguments[0]); field.value = arguments[1];"
            "field.dispatchEvent(new Event('change'));", css, value)

    def zip_members(self):
        self.browser.wait_for("return !!document.getElementById('download-zip');", "the zip link")
        archive = Path(WORK) / "page.zip"
        archive.write_bytes(link_bytes(self.browser, "#download-zip"))
        with zipfile.ZipFile(archive) as unpacked:
            self.assertIsNone(unpacked.testzip(), "a member's CRC does not hold")
            return [(info.filename, unpacked.read(info)) for info in unpacked.infolist()]


class NamesAndDownloads(PageOnSite):
    def test_every_result_has_its_own_name_in_page_order_and_in_the_zip(self):
        rgb8, rgba8 = Path(PICTURES) / "rgb8.png", Path(PICTURES) / "rgba8.png"
        clip = FILES / "clip.webm"
        clip_png = png(FILES / "clip.png", 8, 8, lambda x, y: (x * 30, y * 30, 0))
        cases = [  # files chosen, one choice after another; the names wanted
            ([[rgb8], [rgb8, rgba8], [rgb8]], ["rgb8.png", "rgb8 (2).png", "rgba8.png", "rgb8 (3).png"]),
            ([[clip], [clip]], ["clip.gif", "clip (2).gif"]),
            # Two inputs that share a stem: the tool's batch naming.
            ([[clip_png, clip]], ["clip.png.png", "clip.webm.gif"]),
        ]
        for choices, wanted in cases:
            with self.subTest(wanted=wanted):
                self.open_page()
                for files in choices:
                    self.browser.choose(files)
                self.wait_until_settled(len(wanted))
                names = [name for _, name, _ in self.results()]
                self.assertEqual(names, wanted)
                members = self.zip_members()
                self.assertEqual([name for name, _ in members], wanted)
                for index, (name, data) in enumerate(members):
                    self.assertEqual(data, browser_test.fetched_link(
                        self.browser, "return document.querySelectorAll('#results a[download]')[arguments[0]];",
                        index), name)

    def test_removing_a_result_renames_the_rest(self):
        self.open_page()
        rgb8 = Path(PICTURES) / "rgb8.png"
        for _ in range(3):
            self.browser.choose([rgb8])
        self.wait_until_settled(3)
        self.browser.click("#results .result .remove")
        self.wait_until_settled(2)
        self.assertEqual([name for _, name, _ in self.results()], ["rgb8.png", "rgb8 (2).png"])
        self.assertEqual([name for name, _ in self.zip_members()], ["rgb8.png", "rgb8 (2).png"])

    def test_download_all_saves_pictures_and_gifs(self):
        downloads = Path(WORK) / "download-all"
        downloads.mkdir(exist_ok=True)
        for old in downloads.iterdir():
            old.unlink()
        browser = Browser("en-US", downloads, self.trap.server_address[1])
        try:
            self.open_page(browser)
            browser.choose([Path(PICTURES) / "rgb8.png", FILES / "clip.webm", Path(PICTURES) / "rgb8.png"])
            self.wait_until_settled(3, browser)
            names = [name for _, name, _ in self.results(browser)]
            self.assertEqual(names, ["rgb8.png", "clip.gif", "rgb8 (2).png"])
            browser.click("#download-all")
            deadline = time.monotonic() + 30
            while sorted(p.name for p in downloads.iterdir()) != sorted(names) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(sorted(p.name for p in downloads.iterdir()), sorted(names))
            for index, name in enumerate(names):
                self.assertEqual((downloads / name).read_bytes(), browser_test.fetched_link(
                    browser, "return document.querySelectorAll('#results a[download]')[arguments[0]];", index))
        finally:
            browser.close()

    def test_a_gif_of_one_frame_is_a_picture(self):
        self.open_page()
        self.browser.choose([FILES / "still.gif"])
        self.wait_until_settled(1)
        [(_, name, state)] = self.results()
        self.assertEqual((name, state), ("still.png", "done"))
        page = Path(WORK) / "page-still.png"
        page.write_bytes(self.browser.download_bytes("still.gif"))
        tool = Path(WORK) / "tool-still.png"
        subprocess.run([TOOL, "--quiet", str(FILES / "still.gif"), str(tool)], check=True)
        self.assertEqual(first_difference(rgba_of(page), rgba_of(tool)), -1)

    def test_an_animated_gif_becomes_a_gif(self):
        self.open_page()
        self.browser.choose([FILES / "moving.gif"])
        self.wait_until_settled(1)
        [(_, name, state)] = self.results()
        self.assertEqual((name, state), ("moving.gif", "done"))


    def test_the_zip_holds_each_member_s_time(self):
        # DOS times count seconds in twos; each case is a time the page could
        # write and what a zip reader must read back.
        self.open_page()
        cases = [((2026, 12, 15, 18, 3, 59), (2026, 12, 15, 18, 3, 58)),
                 ((1999, 1, 31, 0, 0, 0), (1999, 1, 31, 0, 0, 0)),
                 ((2040, 7, 1, 23, 59, 31), (2040, 7, 1, 23, 59, 30))]
        for written, read in cases:
            with self.subTest(written=written):
                archive = bytes(self.browser.run_async("""
                    const [date, done] = [arguments[0], arguments[arguments.length - 1]];
                    const blob = new Blob([new Uint8Array([1, 2, 3])]);
                    const when = new Date(date[0], date[1] - 1, date[2], date[3], date[4], date[5]);
                    TessapintZip.zip([{ name: 'a.png', blob, crc: 0x55bc801d }], when).arrayBuffer()
                      .then(b => done(Array.from(new Uint8Array(b))));""", list(written)))
                path = Path(WORK) / "dated.zip"
                path.write_bytes(archive)
                with zipfile.ZipFile(path) as unpacked:
                    self.assertIsNone(unpacked.testzip())
                    self.assertEqual(unpacked.getinfo("a.png").date_time, read)


class View(PageOnSite):
    def shown(self, index=0):
        """How result `index` is shown: the before picture's size on screen,
        both pictures' image-rendering, whether the preview note shows, and
        whether its viewport scrolls."""
        return self.browser.run("""
            const result = document.querySelectorAll('#results .result')[arguments[0]];
            const before = result.querySelector('.before'), after = result.querySelector('.after');
            const viewport = result.querySelector('.viewport');
            const box = before.getBoundingClientRect();
            return { width: box.width, height: box.height,
                     rendering: [getComputedStyle(before).imageRendering, getComputedStyle(after).imageRendering],
                     note: !result.querySelector('.preview-note').hidden,
                     scrolls: viewport.scrollWidth > viewport.clientWidth ||
                              viewport.scrollHeight > viewport.clientHeight,
                     room: [result.clientWidth, innerHeight * 0.8] };""", index)

    def zoom(self, value, index=0):
        self.browser.run("const zoom = document.querySelectorAll('.zoom')[arguments[0]];"
                         "zoom.value = arguments[1]; zoom.dispatchEvent(new Event('change'));", index, value)

    def test_zoom_is_one_to_one_whole_pixels_or_a_labelled_preview(self):
        self.assertEqual(self.browser.run("return devicePixelRatio;"), 1)
        cases = [  # picture, its size, zoom, wanted size on screen (None: fit to the room), smooth
            ("wide.png", (3000, 120), "1", (3000, 120), False),
            ("wide.png", (3000, 120), "2", (6000, 240), False),
            ("wide.png", (3000, 120), "0", None, True),
            ("tall.png", (120, 3000), "0", None, True),
            ("small.png", (40, 30), "1", (40, 30), False),
            ("small.png", (40, 30), "3", (120, 90), False),
            ("small.png", (40, 30), "0", "whole", False),
        ]
        for name, (width, height), zoom, wanted, smooth in cases:
            with self.subTest(picture=name, zoom=zoom):
                self.open_page()
                self.browser.choose([FILES / name])
                self.wait_until_settled(1)
                if zoom != "1":
                    self.zoom(zoom)
                shown = self.shown()
                room_width, room_height = shown["room"]
                if wanted is None:
                    # Fits both ways, as large as it can, the shape kept.
                    scale = min(room_width / width, room_height / height)
                    self.assertAlmostEqual(shown["width"], width * scale, delta=1)
                    self.assertAlmostEqual(shown["height"], height * scale, delta=1)
                elif wanted == "whole":
                    factor = int(min(room_width / width, room_height / height))
                    self.assertGreater(factor, 1)
                    self.assertEqual((shown["width"], shown["height"]), (width * factor, height * factor))
                else:
                    self.assertEqual((shown["width"], shown["height"]), wanted)
                self.assertEqual(shown["rendering"], ["auto", "auto"] if smooth else ["pixelated", "pixelated"])
                self.assertEqual(shown["note"], smooth)
                if zoom == "1" and width > room_width:
                    self.assertTrue(shown["scrolls"], "a big picture at 1x must scroll, not shrink")
                if smooth:
                    note = self.browser.run("return document.querySelector('.preview-note').textContent;")
                    self.assertIn("does not show the real dither pattern", note)

    def test_a_video_is_zoomed_in_whole_pixels(self):
        self.open_page()
        self.browser.choose([FILES / "clip.webm"])
        self.wait_until_settled(1)
        self.assertEqual(self.shown()["width"], 96)
        self.zoom("4")
        shown = self.shown()
        self.assertEqual((shown["width"], shown["height"]), (384, 256))
        self.assertEqual(shown["rendering"][0], "pixelated")

    def test_a_video_shows_its_first_frame_before_and_after(self):
        self.open_page()
        self.browser.choose([FILES / "clip.webm"])
        self.wait_until_settled(1)
        frames = self.browser.run("""
            const result = document.querySelector('#results .result');
            const visible = e => !e.closest('[hidden]');
            return [visible(result.querySelector('.split')), visible(result.querySelector('.after')),
                    ...Array.from(result.querySelectorAll('.compare img'), i => [i.naturalWidth, i.naturalHeight])];""")
        self.assertEqual(frames, [True, True, [96, 64], [96, 64]])
        # Before and after differ: one is dithered.
        self.assertNotEqual(*[self.browser.run_async("""
            const done = arguments[arguments.length - 1];
            fetch(document.querySelector(arguments[0]).src).then(r => r.arrayBuffer())
              .then(b => done(Array.from(new Uint8Array(b)).join(',')));""", css)
            for css in ("#results .before", "#results .after")])


class Wording(PageOnSite):
    def test_times_say_they_leave_out_the_wait(self):
        self.open_page()
        self.browser.choose([Path(PICTURES) / "rgb8.png"])
        self.wait_until_settled(1)
        status = self.browser.run("return document.querySelector('#results .status').textContent;")
        self.assertRegex(status, r"read in \d+ ms, dithered in \d+ ms, written in \d+ ms "
                                 r"\(this picture’s own work, not the time it waited behind others\)")

    def test_the_page_speaks_of_pictures_and_videos_and_shows_the_defaults(self):
        self.open_page()
        said = self.browser.run("""
            const text = css => document.querySelector(css).textContent;
            return { intro: text('[data-text=intro]'), choose: text('label[for=files]'),
                     accept: document.getElementById('files').accept,
                     fields: Object.fromEntries(['fps', 'width', 'picture-width', 'picture-height'].map(id =>
                       [id, [document.getElementById(id).closest('label').textContent.trim(),
                             document.getElementById(id).placeholder]])) };""")
        self.assertIn("pictures and videos", said["intro"])
        self.assertIn("Choose pictures or videos", said["choose"])
        for kind in ("image/*", "video/mp4", ".webm", ".gif"):
            self.assertIn(kind, said["accept"].split(","))
        self.assertEqual(said["fields"], {
            "fps": ["Frames a second at most:", "the video’s own, at most 50"],
            "width": ["Width in pixels:", "the video’s own"],
            "picture-width": ["Width in pixels:", "the picture’s own"],
            "picture-height": ["Height in pixels:", "the picture’s own"],
        })

    def test_refusals_say_what_is_wrong_and_what_to_do(self):
        cases = [  # file, words in English, words in Japanese (None: the tool's own message)
            ("cut.png", None, None),
            ("cut.jpg", None, None),
            ("photo.heic", ["HEIC", "Convert it to JPEG or PNG"], ["HEIC", "JPEGかPNGに変換"]),
            ("photo.tiff", ["TIFF", "Convert it to PNG", "command-line tool"], ["TIFF", "PNGに変換", "コマンドラインツール"]),
            ("moving.apng", ["animated", "command-line tool"], ["アニメーション", "コマンドラインツール"]),
        ]
        japanese = Browser("ja", Path(WORK), self.trap.server_address[1])
        try:
            for browser, column in ((self.browser, 1), (japanese, 2)):
                self.open_page(browser)
                browser.choose(FILES / case[0] for case in cases)
                self.wait_until_settled(len(cases), browser)
                shown = {row[0]: row[1:] for row in browser.run(
                    "return Array.from(document.querySelectorAll('#results .result'), "
                    "r => [r.querySelector('.name').textContent, "
                    "r.querySelector('.status').textContent, r.dataset.state, "
                    "r.querySelector('.status').getAttribute('role')]);")}
                for case in cases:
                    with self.subTest(file=case[0], language=browser is japanese and "ja" or "en"):
                        message, state, role = shown[case[0]]
                        self.assertEqual((state, role), ("failed", "alert"))
                        for words in case[column] or [tool_refusal(FILES / case[0])]:
                            self.assertIn(words, message)
        finally:
            japanese.close()


class PictureSize(PageOnSite):
    def test_size_fields_are_checked_and_a_good_size_dithers_again(self):
        self.open_page()
        self.browser.choose([Path(PICTURES) / "rgb8.png"])
        self.wait_until_settled(1)
        for field, value in (("#picture-width", "0"), ("#picture-width", "2.5"), ("#picture-height", "16385"),
                             ("#picture-height", "-3")):
            with self.subTest(field=field, value=value):
                self.set_field(field, value)
                error = self.browser.run("const e = document.getElementById('picture-size-error');"
                                         "return [e.hidden, e.textContent, e.getAttribute('role'),"
                                         "document.querySelector(arguments[0]).getAttribute('aria-invalid')];", field)
                self.assertEqual(error[0], False)
                self.assertIn("whole number of pixels from 1 to 16384", error[1])
                self.assertEqual(error[2:], ["alert", "true"])
                # The result made before stays as it was.
                made = self.browser.run("return document.querySelector('#results a[download]').dataset.width;")
                self.assertEqual(made, "0")
                self.set_field(field, "")
        self.set_field("#picture-width", "40")
        self.browser.wait_for("const a = document.querySelector('#results a[download]');"
                              "return a && a.dataset.width === '40' && a.dataset.height === '0';", "the picture again")
        self.assertTrue(self.browser.run("return document.getElementById('picture-size-error').hidden;"))
        # A picture added while a field is wrong waits, saying why, and is
        # made once the field is put right.
        self.set_field("#picture-height", "0")
        self.browser.choose([Path(PICTURES) / "rgba8.png"])
        self.wait_until_settled(2)
        self.assertEqual([state for _, _, state in self.results()], ["done", "stopped"])
        waiting = self.browser.run(
            "return document.querySelector('#results .result:nth-child(2) .status').textContent;")
        self.assertEqual(waiting, "rgba8.png: The height must be a whole number of pixels from 1 to 16384.")
        self.set_field("#picture-height", "")
        self.wait_until_settled(2)
        self.assertEqual([(name, state) for _, name, state in self.results()],
                         [("rgb8.png", "done"), ("rgba8.png", "done")])

    def test_the_size_fields_give_the_tool_s_size(self):
        # The tool scales with swscale's Lanczos and the page by area, so
        # only the size is the tool's here; the pixels, against the tool's
        # dither of the page's scaled picture, are core_test's.
        cases = [(40, 0), (0, 17), (50, 20)]  # --width, --height (0: not given)
        self.open_page()
        self.browser.choose([Path(PICTURES) / "rgb8.png"])
        for width, height in cases:
            with self.subTest(width=width, height=height):
                self.set_field("#picture-width", str(width or ""))
                self.set_field("#picture-height", str(height or ""))
                self.browser.wait_for(f"const a = document.querySelector('#results a[download]');"
                                      f"return a && a.dataset.width === '{width}' && a.dataset.height === '{height}';",
                                      "the scaled picture")
                page = Path(WORK) / f"scaled-{width}x{height}.png"
                page.write_bytes(self.browser.download_bytes("rgb8.png"))
                tool = Path(WORK) / f"tool-scaled-{width}x{height}.png"
                flags = (["--width", str(width)] if width else []) + (["--height", str(height)] if height else [])
                subprocess.run([TOOL, "--quiet", *flags, str(Path(PICTURES) / "rgb8.png"), str(tool)], check=True)
                self.assertEqual(png_size(page.read_bytes()), png_size(tool.read_bytes()))


class Accessibility(PageOnSite):
    def label(self, element):
        return self.browser.call("GET", self.browser.path(f"/element/{element}/computedlabel"))

    def element(self, css):
        return self.browser.call("POST", self.browser.path("/element"),
                                 {"using": "css selector", "value": css})[browser_test.ELEMENT]

    def test_every_control_names_its_file(self):
        self.open_page()
        self.browser.choose([Path(PICTURES) / "rgb8.png", FILES / "clip.webm"])
        self.wait_until_settled(2)
        for index, name in enumerate(["rgb8.png", "clip.webm"]):
            result = f"#results .result:nth-child({index + 1})"
            with self.subTest(file=name):
                self.assertEqual(self.label(self.element(f"{result} .zoom")), f"Zoom for {name}")
                self.assertEqual(self.label(self.element(f"{result} .remove")), f"Remove {name}")
                alts = self.browser.run(f"return Array.from(document.querySelectorAll('{result} .compare img'), "
                                        "i => i.alt);")
                self.assertEqual(alts, [f"{name}, before", f"{name}, after: dithered"])
        self.assertEqual(self.label(self.element("#results .result:nth-child(1) .split")),
                         "Before | after for rgb8.png")
        self.assertEqual(self.label(self.element("#results .result:nth-child(1) a[download]")), "Download rgb8.png")
        # The slider's value with its unit, as it moves.
        split = "#results .result:nth-child(1) .split"
        self.assertEqual(self.browser.run(f"return document.querySelector('{split}').getAttribute('aria-valuetext');"),
                         "50 %")
        self.browser.run(f"const s = document.querySelector('{split}'); s.value = 30;"
                         "s.dispatchEvent(new Event('input'));")
        self.assertEqual(self.browser.run(f"return document.querySelector('{split}').getAttribute('aria-valuetext');"),
                         "30 %")

    def test_only_status_lines_are_announced(self):
        live_regions = """
            return Array.from(document.querySelectorAll('[aria-live], [role=status], [role=alert], [role=log]'),
                              e => [e.id || e.className, e.getAttribute('role') || e.getAttribute('aria-live'),
                                    e.textContent]);"""
        self.open_page()
        self.browser.choose([Path(PICTURES) / "rgb8.png", FILES / "notes.txt", FILES / "long.mp4"])
        # While the video is made, its count of frames is the bar's value,
        # not a line read out at every step.
        self.browser.wait_for("const bar = document.querySelector('.video-progress');"
                              "return bar && bar.value > 0;", "the video's progress")
        self.assertIn("frames", self.browser.run(
            "return document.querySelector('.video-progress').getAttribute('aria-valuetext');"))
        for kind, role, words in self.browser.run(live_regions):
            self.assertIn(kind, ("picture-size-error", "status", "status error"))
            self.assertNotIn("frames", words)
        self.wait_until_settled(3)
        self.assertEqual(sorted(row[:2] for row in self.browser.run(live_regions)),
                         sorted([["picture-size-error", "alert"], ["status", "status"], ["status", "status"],
                                 ["status error", "alert"]]))


class Japanese(PageOnSite):
    # What may stay in Latin letters: names, formats and file names.
    KEEP = re.compile(r"Tessapint|mediabunny|MPL-2\.0|ZIP|PNG|GIF|JPEG|HEIC|TIFF|\d+\s*×\s*\d+|\d+ ?%|"
                      r"[\w-]+\.(png|webm|gif|txt)|\d+×")

    def words(self, browser):
        """Every text a user sees or hears, outside the results' file names."""
        return browser.run("""
            const out = [];
            const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
            for (let node; (node = walker.nextNode());) {
              const parent = node.parentElement;
              if (parent.closest('template, script, [hidden]') || !node.textContent.trim()) continue;
              out.push(node.textContent.trim());
            }
            for (const e of document.querySelectorAll('[placeholder], [aria-label], img[alt], [aria-valuetext]'))
              for (const attribute of ['placeholder', 'aria-label', 'alt', 'aria-valuetext'])
                if (e.getAttribute(attribute)) out.push(e.getAttribute(attribute));
            out.push(document.title);
            return out;""")

    def test_the_whole_page_is_in_japanese(self):
        japanese = Browser("ja", Path(WORK), self.trap.server_address[1])
        try:
            self.open_page(japanese)
            japanese.choose([Path(PICTURES) / "rgb8.png", FILES / "clip.webm", FILES / "notes.txt"])
            self.wait_until_settled(3, japanese)
            english = [words for words in self.words(japanese) if re.search(r"[A-Za-z]", self.KEEP.sub("", words))]
            self.assertEqual(english, [])
            footer = japanese.run("return document.querySelector('footer').textContent.trim();")
            self.assertEqual(footer, "動画の読み込みには mediabunny（MPL-2.0）を使っています。")
        finally:
            japanese.close()
        self.open_page()
        self.assertEqual(self.browser.run("return document.querySelector('footer').textContent.trim();"),
                         "Videos are read with mediabunny (MPL-2.0).")


class Favicon(PageOnSite):
    def icon(self):
        """The page's icon's address, and whether it draws."""
        return self.browser.run_async("""
            const done = arguments[arguments.length - 1];
            const link = document.querySelector('link[rel=icon]');
            const image = new Image();
            image.onload = () => done([link.href, image.naturalWidth > 0]);
            image.onerror = () => done([link.href, false]);
            image.src = link.href;""")

    def test_the_page_has_an_icon_and_asks_no_server_for_it(self):
        QuietHandler.served.clear()
        TrapProxy.requests.clear()
        for url in (self.origin + "/index.html", Path(SINGLE_FILE).resolve().as_uri()):
            with self.subTest(url=url):
                self.open_page(url=url)
                self.browser.wait_for("return document.readyState === 'complete';", "the page")
                href, draws = self.icon()
                self.assertTrue(href.startswith("data:image/svg+xml,"), href[:40])
                self.assertTrue(draws, "the icon does not draw")
        time.sleep(0.5)
        self.assertNotIn("/favicon.ico", QuietHandler.served)
        self.assertEqual(TrapProxy.requests, [])


def main():
    global TOOL, SITE, SINGLE_FILE, PICTURES, WORK, FILES
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    TOOL, SITE, SINGLE_FILE, PICTURES, WORK = (str(Path(a).resolve()) for a in sys.argv[1:6])
    Path(WORK).mkdir(parents=True, exist_ok=True)
    browser_test.TOOL, browser_test.SITE, browser_test.PICTURES, browser_test.WORK = TOOL, SITE, PICTURES, WORK
    FILES = make_files(Path(WORK) / "files")
    (FILES / "notes.txt").write_text("not a picture at all")
    # Any further arguments name the tests to run.
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[6:]])


if __name__ == "__main__":
    main()
