#!/usr/bin/env python3
"""Makes the single-file page: index.html with its stylesheet and scripts
inline, the licences of the libraries in its wasm module in a text block,
the wasm module with its binary inside in a script element, and the
worker's source (video_frames.js, worker.js) in another: the page starts
the worker from the two.

    make_single_file.py SOURCE_DIR CORE_INLINE_JS OUTPUT_HTML DEMUX_JS DEMUX_LICENCE

The video worker's source (the bundled demuxer and video_worker.js) goes in
a script element too, started after the same wasm module, and the demuxer's licence in
the page as a data: link.
"""
import base64
import re
import sys
from pathlib import Path

# Inline scripts and styles need the policy's leave; the page still reaches
# nothing but itself and the blobs it makes.
POLICY = ("default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval' blob:; "
          "style-src 'unsafe-inline'; img-src blob: data:; worker-src blob:; connect-src blob: data:")


def inline_text(text, what):
    if re.search(r"</(script|style)", text, re.IGNORECASE):
        sys.exit(f"make_single_file.py: {what} holds a closing tag and cannot be inlined")
    return text


def main():
    source, core_inline, output, demux, licence = map(Path, sys.argv[1:6])
    page = (source / "index.html").read_text(encoding="utf-8")
    style = inline_text((source / "style.css").read_text(encoding="utf-8"), "style.css")
    app = inline_text((source / "app.js").read_text(encoding="utf-8"), "app.js")
    zip_js = inline_text((source / "zip.js").read_text(encoding="utf-8"), "zip.js")
    worker = "\n".join(inline_text(path.read_text(encoding="utf-8"), path.name)
                       for path in (source / "video_frames.js", source / "worker.js"))
    core = inline_text(core_inline.read_text(encoding="utf-8"), core_inline.name)
    video = inline_text((source / "video.js").read_text(encoding="utf-8"), "video.js")
    video_worker = "\n".join(inline_text(path.read_text(encoding="utf-8"), path.name)
                             for path in (demux, source / "video_worker.js"))
    licence_link = "data:text/plain;charset=utf-8;base64," + base64.b64encode(licence.read_bytes()).decode()

    replacements = [
        (r'<meta http-equiv="Content-Security-Policy" content="[^"]*">',
         f'<meta http-equiv="Content-Security-Policy" content="{POLICY}">'),
        (r'<link rel="stylesheet" href="style.css">', f"<style>\n{style}</style>"),
        (r'<script src="video.js"></script>',
         f'<script type="text/plain" id="core-source">\n{core}</script>\n'
         f'<script type="text/plain" id="video-worker-source">\n{video_worker}</script>\n'
         f'<script>\n{video}</script>'),
        (r'<a href="mediabunny-LICENSE.txt"', f'<a href="{licence_link}"'),
        (r'<script src="zip.js"></script>', f"<script>\n{zip_js}</script>"),
        (r'<script type="module" src="app.js"></script>',
         f'<script type="text/plain" id="worker-source">\n{worker}</script>\n'
         f'<script type="module">\n{app}</script>'),
    ]
    for pattern, replacement in replacements:
        page, count = re.subn(pattern, lambda _: replacement, page)
        if count != 1:
            sys.exit(f"make_single_file.py: index.html has no single match for {pattern}")
    # The wasm module holds these libraries' code, whose licences go with it.
    licences = "\n".join(
        f"== {name} ==\n" + (source / "third_party" / name).read_text(encoding="utf-8")
        for name in ("libdeflate/COPYING", "zlib/LICENSE", "libspng/LICENSE",
                     "libjpeg-turbo/LICENSE.md", "libjpeg-turbo/README.ijg"))
    block = ('<script type="text/plain" id="licences">\nThe page\'s WebAssembly includes libdeflate, zlib, '
             f'libspng and libjpeg-turbo:\n{inline_text(licences, "a licence")}</script>\n')
    page, count = re.subn(r"</body>", lambda _: block + "</body>", page)
    if count != 1:
        sys.exit("make_single_file.py: index.html has no single </body>")
    output.write_text(page, encoding="utf-8")


if __name__ == "__main__":
    main()
