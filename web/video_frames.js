// A picture worker's second job: making GIF image blocks of video frames
// that the video worker sends it over a MessagePort. Each frame is worked
// on whole and alone, so the blocks are the same whichever worker makes
// them and however many there are.
'use strict';
const TessapintVideoFrames = {
  // Messages on the port: { seq, frame (a VideoFrame, transferred), width,
  // height, rotation (clockwise degrees), outWidth, outHeight (as
  // displayed), fullRange, light, leftHalf, wantPlanes, preview, timing }.
  // Answers: { seq, image (an ArrayBuffer, empty when a pixel is not a
  // palette colour), planes (the scaled 4:2:0 planes, when wanted; none
  // for a picture's RGB frames), preview ({ before, after }: PNGs of
  // the frame scaled, and dithered, when asked), times (milliseconds of
  // each stage, when timing) }.
  serve(port, corePromise) {
    // One input buffer in the wasm heap, reused: copying a decoded frame
    // into a fresh ArrayBuffer costs Chromium some 30 ms at 1080p (and the
    // copies wait on each other across workers), into a reused one about 1.
    let input = 0, inputSize = 0;
    const inputOf = (core, size) => {
      if (size > inputSize) {
        if (input) core._free(input);
        input = core._malloc(size);
        inputSize = size;
      }
      return input;
    };
    // Jobs one at a time: the heap must not grow while a copy is pending.
    let queue = Promise.resolve();
    const work = async (job) => {
      const { frame, width: w0, height: h0 } = job;
      const times = job.timing ? {} : null;
      let clock = performance.now();
      const lap = (stage) => {
        if (!times) return;
        const now = performance.now();
        times[stage] = now - clock;
        clock = now;
      };
      try {
        const core = await corePromise;
        const { outWidth: w, outHeight: h } = job;
        let length, planes = null;
        if (TessapintVideoFrames.rgbFormats.has(frame.format)) {
          const bgr = frame.format.startsWith('BGR') ? 1 : 0;
          const at = await TessapintVideoFrames.copyPixels(core, frame, w0, h0, inputOf);
          frame.close();
          lap('copy');
          length = core._tessapint_gif_frame_rgbx(at, w0, h0, bgr, w, h,
                                                  job.light ? 1 : 0, job.preview ? 1 : 0);
        } else {
          let at = await TessapintVideoFrames.copyPlanes(core, frame, w0, h0, inputOf);
          frame.close();
          lap('copy');
          if (job.rotation) at = core._tessapint_rotate_420(at, w0, h0, job.rotation);
          const sideways = job.rotation === 90 || job.rotation === 270;
          const scaled = core._tessapint_scale_420(at, sideways ? h0 : w0, sideways ? w0 : h0, w, h);
          lap('scale');
          const scaledBytes = w * h + 2 * Math.ceil(w / 2) * Math.ceil(h / 2);
          if (job.wantPlanes) planes = core.HEAPU8.slice(scaled, scaled + scaledBytes).buffer;
          length = core._tessapint_gif_frame_420(scaled, w, h, job.fullRange ? 1 : 0,
                                                 job.light ? 1 : 0, job.leftHalf ? 1 : 0, job.preview ? 1 : 0);
        }
        const from = core._tessapint_gif_image();
        const image = core.HEAPU8.slice(from, from + length).buffer;
        lap('dither');
        const preview = job.preview && length ? {
          before: await TessapintVideoFrames.png(core, core._tessapint_preview_rgb(0), w, h),
          after: await TessapintVideoFrames.png(core, core._tessapint_preview_rgb(1), w, h),
        } : undefined;
        const transfer = planes ? [image, planes] : [image];
        port.postMessage({ seq: job.seq, image, planes, preview, times }, transfer);
      } catch (error) {
        frame.close();
        port.postMessage({ seq: job.seq, error: String(error && error.message) });
      }
    };
    port.onmessage = (event) => {
      queue = queue.then(() => work(event.data));
    };
  },

  // What the browser's image decoder gives: one plane of 4-byte pixels.
  rgbFormats: new Set(['RGBA', 'RGBX', 'BGRA', 'BGRX']),

  // Copies the frame's visible pixels, rows packed, into the heap; returns
  // where they are.
  async copyPixels(core, frame, width, height, inputOf) {
    const at = inputOf(core, width * height * 4);
    const rect = { x: frame.visibleRect.x, y: frame.visibleRect.y, width, height };
    await frame.copyTo(core.HEAPU8.subarray(at, at + width * height * 4), { rect, layout: [{ offset: 0, stride: width * 4 }] });
    return at;
  },

  // Packed RGB in the heap as a PNG, for the screen only.
  async png(core, at, width, height) {
    const rgba = new Uint8ClampedArray(width * height * 4);
    const heap = core.HEAPU8;
    for (let i = 0, j = at; i < rgba.length; i += 4, j += 3) {
      rgba[i] = heap[j];
      rgba[i + 1] = heap[j + 1];
      rgba[i + 2] = heap[j + 2];
      rgba[i + 3] = 255;
    }
    const canvas = new OffscreenCanvas(width, height);
    canvas.getContext('2d').putImageData(new ImageData(rgba, width, height), 0, 0);
    return canvas.convertToBlob({ type: 'image/png' });
  },

  // Copies the frame's visible 4:2:0 planes (Y, then Cb and Cr of half the
  // size rounded up, rows packed) into the heap; returns where they are.
  async copyPlanes(core, frame, width, height, inputOf) {
    const cw = Math.ceil(width / 2), ch = Math.ceil(height / 2);
    const luma = width * height, chroma = cw * ch;
    const rect = { x: frame.visibleRect.x, y: frame.visibleRect.y, width, height };
    let layout, size;
    if (frame.format === 'I420' || frame.format === 'I420A') {
      layout = [{ offset: 0, stride: width }, { offset: luma, stride: cw }, { offset: luma + chroma, stride: cw }];
      size = luma + 2 * chroma;
      if (frame.format === 'I420A') {
        layout.push({ offset: size, stride: width });
        size += luma;
      }
    } else if (frame.format === 'NV12') {
      // Cb and Cr interleaved after the room for the two planes, then split.
      layout = [{ offset: 0, stride: width }, { offset: luma + 2 * chroma, stride: 2 * cw }];
      size = luma + 4 * chroma;
    } else {
      throw new Error(`frames come out as ${frame.format}, which this page does not read`);
    }
    const at = inputOf(core, size);
    await frame.copyTo(core.HEAPU8.subarray(at, at + size), { rect, layout });
    if (frame.format === 'NV12') {
      const heap = core.HEAPU8, cb = at + luma, cr = cb + chroma, both = cr + chroma;
      for (let i = 0; i < chroma; i++) {
        heap[cb + i] = heap[both + 2 * i];
        heap[cr + i] = heap[both + 2 * i + 1];
      }
    }
    return at;
  },
};
