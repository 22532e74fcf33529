// A picture worker's second job: making GIF image blocks of video frames
// that the video worker sends it over a MessagePort. Each frame is worked
// on whole and alone, so the blocks are the same whichever worker makes
// them and however many there are.
'use strict';
const TessapintVideoFrames = {
  // Messages on the port: { seq, planes (4:2:0, an ArrayBuffer), width,
  // height, outWidth, outHeight, fullRange, light, leftHalf, wantPlanes }.
  // Answers: { seq, image (an ArrayBuffer, empty when a pixel is not a
  // palette colour), planes (the scaled planes, when wanted) }.
  serve(port, corePromise) {
    port.onmessage = async (event) => {
      const job = event.data;
      const core = await corePromise;
      const input = new Uint8Array(job.planes);
      const at = core._malloc(input.length);
      try {
        core.HEAPU8.set(input, at);
        const { outWidth: w, outHeight: h } = job;
        const scaled = core._tessapint_scale_420(at, job.width, job.height, w, h);
        const scaledBytes = w * h + 2 * Math.ceil(w / 2) * Math.ceil(h / 2);
        const planes = job.wantPlanes ? core.HEAPU8.slice(scaled, scaled + scaledBytes).buffer : null;
        const length = core._tessapint_gif_frame_420(scaled, w, h, job.fullRange ? 1 : 0,
                                                     job.light ? 1 : 0, job.leftHalf ? 1 : 0);
        const from = core._tessapint_gif_image();
        const image = core.HEAPU8.slice(from, from + length).buffer;
        const transfer = planes ? [image, planes] : [image];
        port.postMessage({ seq: job.seq, image, planes }, transfer);
      } catch (error) {
        port.postMessage({ seq: job.seq, error: String(error && error.message) });
      } finally {
        core._free(at);
      }
    };
  },
};
