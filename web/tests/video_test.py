#!/usr/bin/env python3
"""Videos in the page, in headless Chromium (the Browser of browser_test.py):
a WebM (VP9, odd size) and an MP4 (H.264) made here with ffmpeg, to GIF at
1 and 4 workers. The two GIFs must be the same bytes, and equal the tool's
GIF made from the frames as the page decoded and scaled them (the page's
Y4M test hook, ?y4m=1); the tool run on the video file itself must keep the
same frames with the same delays. Also: phone videos with a display
rotation and animated GIFs with uneven delays, against the tool on the file
itself; a GIF of one frame taken as a picture; the GIF's CRC-32 and its
before/after preview; cancel mid-way, a codec the browser cannot decode, a
browser with no image decoder, files with no video track, and the
single-file page.

    video_test.py TOOL SITE_DIR SINGLE_FILE_HTML WORK_DIR [TEST...]
"""
import subprocess
import sys
import unittest
import zlib
from pathlib import Path

import browser_test
from browser_test import BrowserOnSite, QuietHandler, fetched_link, link_bytes, rgba_of

TOOL, SITE, SINGLE_FILE, WORK = (None,) * 4
VIDEOS = None


def make_videos(folder):
    """Small test videos, made once."""
    folder.mkdir(parents=True, exist_ok=True)
    source = ["-f", "lavfi", "-i"]
    recipes = {
        # Odd sizes: the chroma planes round up.
        "clip.webm": [*source, "testsrc2=size=176x112:rate=30:duration=1", "-vf", "scale=161:97",
                      "-c:v", "libvpx-vp9",
                      "-pix_fmt", "yuv420p", "-b:v", "300k"],
        "clip.mp4": [*source, "testsrc2=size=200x112:rate=25:duration=1.2", "-c:v", "libx264",
                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-bf", "2"],
        # Long enough to cancel mid-way.
        "long.mp4": [*source, "testsrc2=size=1280x720:rate=30:duration=8", "-c:v", "libx264",
                     "-preset", "ultrafast", "-pix_fmt", "yuv420p"],
        "hevc.mp4": [*source, "testsrc2=size=128x72:rate=25:duration=0.4", "-c:v", "libx265",
                     "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"],
        "sound.mp4": [*source, "sine=frequency=440:duration=0.5", "-c:a", "aac"],
        "sound.webm": [*source, "sine=frequency=440:duration=0.5", "-c:a", "libopus"],
        # A phone's video: even sizes, turned by its display matrix (below).
        "upright.mp4": [*source, "testsrc2=size=96x64:rate=10:duration=0.5", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p"],
        # Delays of 1, 19, 10 and 30 hundredths, as ffmpeg's GIF muxer
        # rounds the frames' times: the 1 is read as 10, as the tool reads it.
        "uneven.gif": [*source, "testsrc2=size=64x48:rate=10:duration=0.6", "-vf",
                       "setpts='(N*N*3+N*4)/100/TB'", "-fps_mode", "passthrough"],
        "one.gif": [*source, "testsrc2=size=40x30", "-frames:v", "1"],
    }
    for name, arguments in recipes.items():
        if not (folder / name).exists():
            subprocess.run(["ffmpeg", "-v", "error", "-y", *arguments, str(folder / name)], check=True)
    for angle in (90, 180, 270):
        turned = folder / f"turned{angle}.mp4"
        if not turned.exists():
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(folder / "upright.mp4"), "-c", "copy",
                            "-metadata:s:v:0", f"rotate={angle}", str(turned)], check=True)
    return folder


def first_gif_frame_rgb(gif):
    """The first frame of a GIF as packed RGB, decoded by ffmpeg."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", "-", "-frames:v", "1", "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], input=gif, capture_output=True, check=True).stdout


def rgb_of(rgba):
    return b"".join(rgba[i:i + 3] for i in range(0, len(rgba), 4))


def gif_frames(data):
    """(width, height, [delay of each image]) of an animated GIF, read here."""
    assert data[:6] == b"GIF89a", "not a GIF89a"
    width, height = int.from_bytes(data[6:8], "little"), int.from_bytes(data[8:10], "little")
    at = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    delays, delay = [], None

    def skip_sub_blocks(at):
        while data[at]:
            at += data[at] + 1
        return at + 1

    while data[at] != 0x3B:
        if data[at] == 0x21:
            if data[at + 1] == 0xF9:
                delay = int.from_bytes(data[at + 4:at + 6], "little")
            at = skip_sub_blocks(at + 2)
        elif data[at] == 0x2C:
            delays.append(delay)
            at = skip_sub_blocks(at + 11)
        else:
            raise AssertionError(f"unexpected GIF block {data[at]:#x} at byte {at}")
    return width, height, delays


class VideoTest(BrowserOnSite):
    def open_page(self, workers, url=None, extra=""):
        self.browser.open(f"{url or self.origin + '/index.html'}?workers={workers}&y4m=1{extra}")

    def set_video_options(self, fps, width, light):
        self.browser.set_options(light, 0)
        self.browser.run("document.getElementById('fps').value = arguments[0];"
                         "document.getElementById('width').value = arguments[1];",
                         str(fps or ""), str(width or ""))

    def fetch(self, css):
        return link_bytes(self.browser, css)

    def fetch_image(self, css):
        return fetched_link(self.browser, "return { href: document.querySelector(arguments[0]).src };", css)

    def wait_for_result(self, count=1):
        self.browser.wait_for(
            f"return document.querySelectorAll('a[data-kind=\"video\"], .video .status.error').length >= {count};",
            "the video's GIF", timeout=120)
        errors = self.browser.run("return Array.from(document.querySelectorAll('.video .status.error'), "
                                  "s => s.textContent);")
        self.assertEqual(errors, [])

    def page_gif(self, video, workers, fps, width, light, url=None):
        """The page's GIF and its Y4M of the frames it kept."""
        self.open_page(workers, url)
        self.set_video_options(fps, width, light)
        self.browser.choose([VIDEOS / video])
        self.wait_for_result()
        name = self.browser.run("return document.querySelector('a[data-kind=\"video\"]').download;")
        self.assertEqual(name, Path(video).stem + ".gif")
        return self.fetch('a[data-kind="video"]'), self.fetch("a.video-frames")

    def tool_gif(self, source, out, fps, width, light):
        flags = (["--light"] if light else []) + (["--fps", str(fps)] if fps else []) + \
                (["--width", str(width)] if width else [])
        subprocess.run([TOOL, "--quiet", *flags, str(source), str(out)], check=True)
        return out.read_bytes()

    def test_videos_equal_the_tool_at_1_and_4_workers(self):
        cases = [  # video, --fps, --width, light
            ("clip.webm", None, None, 0),
            ("clip.webm", 12, 80, 1),
            ("clip.mp4", None, 64, 0),
            ("clip.mp4", 10, None, 1),
        ]
        for video, fps, width, light in cases:
            with self.subTest(video=video, fps=fps, width=width, light=light):
                tag = f"{video}-fps{fps}-width{width}-light{light}"
                one, frames = self.page_gif(video, 1, fps, width, light)
                four, frames_four = self.page_gif(video, 4, fps, width, light)
                self.assertEqual(one, four, "the GIF differs between 1 and 4 workers")
                self.assertEqual(frames, frames_four)
                y4m = Path(WORK) / f"page-{tag}.y4m"
                y4m.write_bytes(frames)
                (Path(WORK) / f"page-{tag}.gif").write_bytes(one)
                # The tool, on the frames as the page decoded and scaled them.
                from_frames = self.tool_gif(y4m, Path(WORK) / f"tool-frames-{tag}.gif", None, None, light)
                page_size_and_delays = gif_frames(one)
                self.assertEqual(page_size_and_delays, gif_frames(from_frames))
                self.assertEqual(one, from_frames, "the page's GIF is not the tool's GIF of the same frames")
                # The tool on the file itself keeps the same frames for as long.
                from_video = self.tool_gif(VIDEOS / video, Path(WORK) / f"tool-video-{tag}.gif", fps, width, light)
                self.assertEqual(page_size_and_delays, gif_frames(from_video))

    def assert_gif_equals_the_tool_on_the_file(self, video, fps, width, light, workers=2):
        tag = f"{video}-fps{fps}-width{width}-light{light}"
        page, _ = self.page_gif(video, workers, fps, width, light)
        (Path(WORK) / f"page-{tag}.gif").write_bytes(page)
        tool = self.tool_gif(VIDEOS / video, Path(WORK) / f"tool-video-{tag}.gif", fps, width, light)
        self.assertEqual(gif_frames(page), gif_frames(tool))
        self.assertEqual(page, tool, "the page's GIF is not the tool's")
        return page

    def test_rotated_videos_come_out_as_the_tool_turns_them(self):
        # Unscaled, the frames are the decoder's exact samples turned: the
        # page's GIF is the tool's, byte for byte.
        for angle in (90, 180, 270):
            with self.subTest(angle=angle):
                gif = self.assert_gif_equals_the_tool_on_the_file(f"turned{angle}.mp4", None, None, angle == 180)
                self.assertEqual(gif_frames(gif)[:2], (96, 64) if angle == 180 else (64, 96))
        # Scaled, the page's scaler is its own: the tool on the page's
        # frames, and the same size and delays as the tool on the file.
        one, frames = self.page_gif("turned90.mp4", 2, None, 40, 0)
        y4m = Path(WORK) / "page-turned90-width40.y4m"
        y4m.write_bytes(frames)
        self.assertEqual(one, self.tool_gif(y4m, Path(WORK) / "tool-frames-turned90.gif", None, None, 0))
        from_video = self.tool_gif(VIDEOS / "turned90.mp4", Path(WORK) / "tool-turned90-width40.gif", None, 40, 0)
        self.assertEqual(gif_frames(one), gif_frames(from_video))
        self.assertEqual(gif_frames(one)[:2], (40, 60))

    def test_animated_gifs_keep_their_own_delays(self):
        cases = [  # --fps, light
            (None, 0),
            (None, 1),
            # Well under the GIF's own rate, frames dropped at the tool's
            # ticks. (Near it, the tool takes the rate FFmpeg guesses from
            # the first packets, with rounding of its own.)
            (2, 0),
        ]
        for fps, light in cases:
            with self.subTest(fps=fps, light=light):
                gif = self.assert_gif_equals_the_tool_on_the_file("uneven.gif", fps, None, light)
                if fps is None:
                    self.assertEqual(gif_frames(gif)[2][:4], [10, 19, 10, 30])
        # Scaled, by the page's own scaler: the tool's size and delays, and
        # the same bytes at 1 and 4 workers.
        one, _ = self.page_gif("uneven.gif", 1, None, 40, 0)
        four, _ = self.page_gif("uneven.gif", 4, None, 40, 0)
        self.assertEqual(one, four)
        tool = self.tool_gif(VIDEOS / "uneven.gif", Path(WORK) / "tool-uneven-width40.gif", None, 40, 0)
        self.assertEqual(gif_frames(one), gif_frames(tool))
        self.assertEqual(gif_frames(one)[:2], (40, 30))
        # Each colour where the tool's is: the mean of each channel over the
        # first frame (scalers and dither differ pixel by pixel).
        means = [[sum(rgb[c::3]) / (len(rgb) / 3) for c in range(3)]
                 for rgb in (first_gif_frame_rgb(one), first_gif_frame_rgb(tool))]
        for page_mean, tool_mean in zip(*means):
            self.assertAlmostEqual(page_mean, tool_mean, delta=6)

    def test_a_gif_of_one_frame_is_a_picture(self):
        self.open_page(1)
        self.browser.set_options(0, 0)
        self.browser.choose([VIDEOS / "one.gif"])
        self.browser.wait_for("return document.querySelector('a[download$=\".png\"]');", "the PNG")
        self.assertEqual(self.browser.run("return document.querySelectorAll('.video').length;"), 0)
        png = Path(WORK) / "page-one.png"
        png.write_bytes(self.fetch('a[download$=".png"]'))
        tool = Path(WORK) / "tool-one.png"
        subprocess.run([TOOL, "--quiet", str(VIDEOS / "one.gif"), str(tool)], check=True)
        self.assertEqual(rgba_of(png), rgba_of(tool))

    def test_a_browser_without_an_image_decoder_is_told_so(self):
        self.open_page(1, extra="&imagedecoder=0")
        self.browser.choose([VIDEOS / "uneven.gif"])
        self.browser.wait_for("return document.querySelector('.video .status.error');", "the message")
        self.assertIn("cannot read the frames of an animated GIF",
                      self.browser.run("return document.querySelector('.video .status.error').textContent;"))

    def test_the_gif_s_crc_and_preview(self):
        gif, _ = self.page_gif("clip.mp4", 2, None, 64, 1)
        crc = self.browser.run("return document.querySelector('a[data-kind=\"video\"]').dataset.crc;")
        self.assertEqual(int(crc), zlib.crc32(gif))
        before, after = Path(WORK) / "preview-before.png", Path(WORK) / "preview-after.png"
        before.write_bytes(self.fetch_image(".video img.before"))
        after.write_bytes(self.fetch_image(".video img.after"))
        # After: the GIF's first frame; before: what the tool dithers to it.
        self.assertEqual(rgb_of(rgba_of(after)), first_gif_frame_rgb(gif))
        dithered = Path(WORK) / "preview-before-by-tool.png"
        subprocess.run([TOOL, "--quiet", "--light", str(before), str(dithered)], check=True)
        self.assertEqual(rgba_of(dithered), rgba_of(after))

    def test_frames_in_every_decoder_format_give_the_same_planes(self):
        # Decoders here give I420 only; NV12 (hardware decoders) and I420A
        # (VP8/VP9 with alpha) frames are made in the page from the same
        # samples, with an odd visible rectangle inside a larger frame.
        self.open_page(1)
        planes = self.browser.run_async("""
            const done = arguments[0];
            const script = document.createElement('script');
            script.src = 'video_frames.js';
            script.onload = async () => {
              const W = 12, H = 8, cw = W / 2, ch = H / 2;
              const sample = (plane, x, y) => (plane * 71 + x * 13 + y * 29 + x * y) & 255;
              const y = [], u = [], v = [], a = [], uv = [];
              for (let j = 0; j < H; j++) for (let i = 0; i < W; i++) { y.push(sample(0, i, j)); a.push(255); }
              for (let j = 0; j < ch; j++) for (let i = 0; i < cw; i++) {
                u.push(sample(1, i, j)); v.push(sample(2, i, j)); uv.push(sample(1, i, j), sample(2, i, j));
              }
              // Wrapped to crop: a frame made from bytes with a visible
              // rectangle is cropped at once, its rectangle put at (0, 0).
              const visibleRect = { x: 2, y: 2, width: 7, height: 5 };
              const init = { codedWidth: W, codedHeight: H, timestamp: 0 };
              const frame = (bytes, format) => {
                const whole = new VideoFrame(new Uint8Array(bytes), { ...init, format });
                const cropped = new VideoFrame(whole, { visibleRect });
                whole.close();
                return cropped;
              };
              const frames = {
                I420: frame([...y, ...u, ...v], 'I420'),
                I420A: frame([...y, ...u, ...v, ...a], 'I420A'),
                NV12: frame([...y, ...uv], 'NV12'),
              };
              const out = {};
              for (const [format, frame] of Object.entries(frames)) {
                const core = { HEAPU8: new Uint8Array(1000).fill(7) };
                const at = await TessapintVideoFrames.copyPlanes(core, frame, 7, 5, () => 3);
                out[format] = Array.from(core.HEAPU8.subarray(at, at + 7 * 5 + 2 * 4 * 3));
                frame.close();
              }
              done(out);
            };
            document.head.append(script);""")
        self.assertEqual(planes["I420A"], planes["I420"])
        self.assertEqual(planes["NV12"], planes["I420"])
        # The visible rectangle's own samples: luma from (2, 2), chroma from (1, 1).
        self.assertEqual(planes["I420"][:7], [(0 * 71 + x * 13 + 2 * 29 + x * 2) & 255 for x in range(2, 9)])
        self.assertEqual(planes["I420"][35:39], [(71 + x * 13 + 29 + x) & 255 for x in range(1, 5)])

    def test_cancel_mid_way_leaves_the_page_working(self):
        self.open_page(2)
        self.set_video_options(None, None, 0)
        self.browser.choose([VIDEOS / "long.mp4"])
        self.browser.wait_for("const bar = document.querySelector('.video-progress');"
                              "return bar && bar.value > 0;", "progress")
        self.browser.click(".video .cancel")
        self.assertEqual(self.browser.run("return document.querySelector('.video .status').textContent;"),
                         "Cancelled.")
        self.assertEqual(self.browser.run("return document.querySelectorAll('a[download]').length;"), 0)
        # Still working: a picture and a video after it.
        self.browser.choose([Path(SITE).parent / "pictures" / "rgb8.png", VIDEOS / "clip.webm"])
        self.browser.links(0, 0, 1)
        self.wait_for_result()

    def test_bad_videos_each_get_one_clear_message(self):
        self.open_page(2)
        self.set_video_options(None, None, 0)
        expected = {
            "hevc.mp4": ["cannot decode the video's codec", "hevc"],
            "sound.mp4": ["no video track"],
            "sound.webm": ["no video track"],
        }
        self.browser.choose([VIDEOS / "clip.webm", *(VIDEOS / name for name in expected)])
        self.browser.wait_for("return document.querySelectorAll('.video .status.error').length === 3 && "
                              "document.querySelectorAll('a[data-kind=\"video\"]').length === 1;",
                              "three messages and one GIF", timeout=120)
        errors = dict(self.browser.run("return Array.from(document.querySelectorAll('.video .status.error'), "
                                       "s => [s.closest('.result').querySelector('.name').textContent, "
                                       "s.textContent]);"))
        for name, words in expected.items():
            for word in words:
                self.assertIn(word, errors[name], name)
        self.assertEqual(self.browser.run("return document.querySelector('.status[role=alert]') !== null;"), True)
        # The page still works.
        self.browser.choose([VIDEOS / "clip.mp4"])
        self.browser.wait_for("return document.querySelectorAll('a[data-kind=\"video\"]').length === 2;",
                              "the second GIF", timeout=120)

    def test_the_right_half_left_alone_is_refused_for_a_gif(self):
        self.open_page(1)
        self.browser.set_options(0, 1)
        self.browser.choose([VIDEOS / "clip.webm"])
        self.browser.wait_for("return document.querySelector('.video .status.error');", "the message")
        self.assertIn("untick", self.browser.run("return document.querySelector('.video .status.error').textContent;"))

    def test_single_file_page_makes_the_same_gif(self):
        served, _ = self.page_gif("clip.webm", 2, 12, 80, 1)
        QuietHandler.served.clear()
        from_disk, _ = self.page_gif("clip.webm", 2, 12, 80, 1, url=Path(SINGLE_FILE).resolve().as_uri())
        self.assertEqual(served, from_disk)
        # Nothing fetched from the site: the demuxer and workers are in the page.
        self.assertEqual(QuietHandler.served, [])
        licence = self.browser.run("return document.getElementById('demuxer-licence').href;")
        self.assertTrue(licence.startswith("data:text/plain"), licence[:40])


def main():
    global TOOL, SITE, SINGLE_FILE, WORK, VIDEOS
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    TOOL, SITE, SINGLE_FILE, WORK = (str(Path(a).resolve()) for a in sys.argv[1:5])
    Path(WORK).mkdir(parents=True, exist_ok=True)
    browser_test.SITE, browser_test.WORK = SITE, WORK
    VIDEOS = make_videos(Path(WORK) / "videos")
    # Any further arguments name the tests to run.
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[5:]])


if __name__ == "__main__":
    main()
