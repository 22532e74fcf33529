// The page's video worker: reads an MP4 or WebM file's video packets
// (mediabunny, bundled as demux.js) and decodes them with WebCodecs, or an
// animated GIF's frames with WebCodecs' image decoder, keeps the frames the
// tool's timeline keeps, hands each kept frame to one of the
// picture workers (over MessagePorts) to be scaled, dithered and coded, and
// writes their image blocks in order into one animated GIF. Frames stream
// through: only a few are decoded or in flight at a time.
'use strict';
if (typeof TessapintDemux === 'undefined') importScripts('demux.js');
if (typeof TessapintCore === 'undefined') importScripts('tessapint-core.js');

class VideoError extends Error {
  // kind: what the page words ('no-video-track', 'codec', 'not-video',
  // 'decode', 'left-half', 'no-frames', 'too-long', 'no-image-decoder').
  constructor(kind, message) {
    super(message);
    this.kind = kind;
  }
}

// The tool's own timeline, compiled into the wasm module: which frames the
// GIF keeps, and each one's delay, from the times WebCodecs gives.
const corePromise = TessapintCore();

function coreMessage(core) {
  const at = core._tessapint_video_message();
  let end = at;
  while (core.HEAPU8[end]) end++;
  // The tool's advice to write Y4M has no place in the page.
  return new TextDecoder().decode(core.HEAPU8.subarray(at, end)).replace(/: write Y4M instead$/, '');
}

function coreBytes(core, length) {
  const at = core._tessapint_video_bytes();
  return core.HEAPU8.slice(at, at + length);
}

// A video's timeline: `packets` frames spanning `span` units of
// 1 / resolution seconds, at most `fps` frames a second (0: no limit).
function startTimeline(core, fps, packets, span, resolution) {
  if (core._tessapint_video_start(fps, packets, span, resolution) < 0) throw new VideoError('too-long', coreMessage(core));
  return {
    // A frame's GIF delay, or 0 when dropped; `next` is the time stamp of
    // the frame after it, or null for the last. An animated GIF's frames
    // go by their own delays (gif: true).
    keep(frame, next, gif) {
      const delay = gif ? core._tessapint_video_gif_frame(frame.duration || 0)
        : core._tessapint_video_frame(frame.timestamp, frame.duration || 0, next === null ? 0 : 1, next ?? 0);
      if (delay < 0) throw new VideoError('too-long', coreMessage(core));
      return delay;
    },
    get rate() {
      return { n: core._tessapint_video_rate_numerator(), d: core._tessapint_video_rate_denominator() };
    },
    get framesRead() {
      return core._tessapint_video_frames_read();
    },
  };
}

// The tool's --width and --height rule, from the module.
function scaledSize(core, width, inW, inH) {
  const out = core._malloc(8);
  try {
    core._tessapint_scaled_size(width || 0, 0, inW, inH, out);
    return [core.HEAP32[out >> 2], core.HEAP32[(out >> 2) + 1]];
  } finally {
    core._free(out);
  }
}

// The module's CRC-32 of `bytes`, continuing `crc`.
function crc32(core, crc, bytes) {
  const at = core._malloc(bytes.length);
  try {
    core.HEAPU8.set(bytes, at);
    return core._tessapint_crc32(crc, at, bytes.length) >>> 0;
  } finally {
    core._free(at);
  }
}

// Parts gathered into a Blob now and then, so that the browser may keep
// the finished bytes outside the worker's heap. The Blobs stay side by side
// rather than each wrapping the last: a Blob nested thousands deep costs
// the page's main thread a tenth of a second to link to.
class BlobWriter {
  constructor(type, core) {
    this.type = type;
    this.core = core;
    this.blobs = [];
    this.parts = [];
    this.crc = 0;
  }
  write(part) {
    if (this.core) this.crc = crc32(this.core, this.crc, part);
    this.parts.push(part);
    if (this.parts.length >= 64) this.flush();
  }
  flush() {
    this.blobs.push(new Blob(this.parts));
    this.parts = [];
  }
  finish() {
    this.flush();
    return new Blob(this.blobs, { type: this.type });
  }
}

async function openTrack(file) {
  const { Input, BlobSource, MP4, QTFF, WEBM, MATROSKA } = TessapintDemux;
  const input = new Input({ formats: [MP4, QTFF, WEBM, MATROSKA], source: new BlobSource(file) });
  let track;
  try {
    track = await input.getPrimaryVideoTrack();
  } catch (error) {
    throw new VideoError('not-video', String(error && error.message));
  }
  if (!track) throw new VideoError('no-video-track', '');
  const config = await track.getDecoderConfig().catch(() => null);
  const codec = (config && config.codec) || track.codec || 'unknown';
  const named = track.codec && config && track.codec !== config.codec ? `${track.codec} (${config.codec})` : codec;
  let supported = false;
  if (config && typeof VideoDecoder !== 'undefined') {
    try {
      supported = (await VideoDecoder.isConfigSupported(config)).supported;
    } catch {
      supported = false;
    }
  }
  if (!supported) throw new VideoError('codec', named);
  return { track, config, codec: named };
}

// Decoded frames, in the order shown, through the timeline to the picture
// workers, and their image blocks in order into the GIF. `take` is called
// with each frame and the time stamp of the frame after it (null for the
// last), and owns the frame; `room` waits while too many frames are in
// flight; `finish` waits for the last block.
function framePipeline(job, core, timeline, { rotation = 0, gif: fromGif = false, total, stages, started }) {
  const ports = job.ports;
  const maxInFlight = 2 * ports.length + 2;
  const gif = new BlobWriter('image/gif', core);
  const y4m = job.wantPlanes ? new BlobWriter('application/octet-stream') : null;
  const pipeline = { failure: null, framesDone: 0 };
  let size = null; // { inW, inH, outW, outH, fullRange }
  let sent = 0, written = 0, lastProgress = 0;
  const delays = [];
  const results = new Map();
  let preview = null;
  let wake = null;
  const nudge = () => { if (wake) { const w = wake; wake = null; w(); } };
  const waitForWorkers = () => new Promise((resolve) => { wake = resolve; });
  pipeline.fail = (error) => { if (!pipeline.failure) pipeline.failure = error; nudge(); };
  pipeline.nudge = nudge;
  const reportProgress = () => {
    const now = performance.now();
    if (now - lastProgress < 100) return;
    lastProgress = now;
    self.postMessage({ type: 'progress', done: pipeline.framesDone, total });
  };

  for (const port of ports) {
    port.onmessage = (event) => {
      const { seq, image, planes, error, times: workerTimes } = event.data;
      if (error) return pipeline.fail(new VideoError('decode', error));
      if (event.data.preview) preview = event.data.preview;
      if (stages) for (const stage in workerTimes) stages[stage] += workerTimes[stage];
      const assembling = stages ? performance.now() : 0;
      results.set(seq, { image, planes });
      while (results.has(written)) {
        const done = results.get(written);
        results.delete(written);
        if (done.image.byteLength === 0) return pipeline.fail(new VideoError('left-half', ''));
        if (written === 0) {
          gif.write(coreBytes(core, core._tessapint_video_gif_start(size.outW, size.outH)));
          if (y4m && done.planes) {
            const rate = timeline.rate;
            y4m.write(new TextEncoder().encode(`YUV4MPEG2 W${size.outW} H${size.outH} F${rate.n}:${rate.d} Ip A1:1 C420jpeg ` +
                                               `XCOLORRANGE=${size.fullRange ? 'FULL' : 'LIMITED'}\n`));
          }
        }
        gif.write(coreBytes(core, core._tessapint_video_gif_control(delays[written])));
        gif.write(new Uint8Array(done.image));
        if (y4m && done.planes) {
          y4m.write(new TextEncoder().encode('FRAME\n'));
          y4m.write(new Uint8Array(done.planes));
        }
        written++;
        pipeline.framesDone++;
      }
      if (stages) stages.assemble += performance.now() - assembling;
      reportProgress();
      nudge();
    };
  }

  pipeline.take = (frame, next) => {
    try {
      if (pipeline.failure) return frame.close();
      if (stages) {
        stages.lastFrame = performance.now() - started;
        if (stages.decoded++ === 0) stages.firstFrame = stages.lastFrame;
      }
      const delay = timeline.keep(frame, next, fromGif);
      if (!delay) {
        frame.close();
        pipeline.framesDone++;
        reportProgress();
        return;
      }
      const width = frame.visibleRect.width, height = frame.visibleRect.height;
      if (!size) {
        const sideways = rotation === 90 || rotation === 270;
        const [outW, outH] = scaledSize(core, job.width, sideways ? height : width, sideways ? width : height);
        size = { inW: width, inH: height, outW, outH, fullRange: !!(frame.colorSpace && frame.colorSpace.fullRange) };
      } else if (width !== size.inW || height !== size.inH) {
        frame.close();
        return pipeline.fail(new VideoError('decode', `the frame size changes from ${size.inW} × ${size.inH} to ${width} × ${height}`));
      }
      const seq = sent++;
      delays[seq] = delay;
      // The frame itself goes to the picture worker, which copies its
      // planes out: the copies then run on every worker at once.
      ports[seq % ports.length].postMessage({ seq, frame, width, height, rotation, outWidth: size.outW, outHeight: size.outH,
                                              fullRange: size.fullRange, light: job.light, leftHalf: false,
                                              wantPlanes: !!y4m, preview: seq === 0, timing: !!stages }, [frame]);
    } catch (error) {
      frame.close();
      pipeline.fail(error);
    }
  };
  pipeline.room = async () => {
    while (!pipeline.failure && sent - written >= maxInFlight) await waitForWorkers();
  };
  pipeline.waitForWorkers = waitForWorkers;
  pipeline.finish = async () => {
    while (!pipeline.failure && written < sent) await waitForWorkers();
    if (pipeline.failure) throw pipeline.failure;
    if (written === 0) throw new VideoError('no-frames', '');
    gif.write(new Uint8Array([0x3b]));
    return {
      gif: gif.finish(), crc: gif.crc, preview: preview && { ...preview, width: size.outW, height: size.outH },
      y4m: y4m ? y4m.finish() : null, frames: written, read: timeline.framesRead,
      width: size.outW, height: size.outH, timing: stages && { ...stages, total: performance.now() - started },
    };
  };
  return pipeline;
}

// With job.timing, milliseconds spent in each stage: in this worker
// (demux: waiting for packets; blocked: the decoder's queue or the frames
// in flight full; assemble: writing the GIF), summed over the picture
// workers (copy, scale, dither: RGB, dither and LZW), and the span from
// the first to the last decoded frame.
const newStages = (job) => job.timing ? { demux: 0, blocked: 0, assemble: 0, copy: 0, scale: 0, dither: 0,
                                          decoded: 0, firstFrame: 0, lastFrame: 0 } : null;

// job: { file, fps (0 for none), width (0 for the video's own), light,
// leftHalf, ports (MessagePorts to the picture workers), wantPlanes }.
async function convertVideo(job, core) {
  const { track, config, codec } = await openTrack(job.file);
  const rotation = await track.getRotation();
  const resolution = track.timeResolution;
  // The packets' count and span, in the container's units, for the
  // nominal rate as the tool's reader takes it.
  const sink = new TessapintDemux.EncodedPacketSink(track);
  let packetCount = 0, first = Infinity, last = -Infinity;
  for await (const packet of sink.packets(undefined, undefined, { metadataOnly: true })) {
    packetCount++;
    const start = Math.round(packet.timestamp * resolution);
    first = Math.min(first, start);
    last = Math.max(last, start + Math.round(packet.duration * resolution));
  }
  const timeline = startTimeline(core, job.fps, packetCount, packetCount ? last - first : 0, resolution);
  self.postMessage({ type: 'progress', done: 0, total: packetCount });

  const stages = newStages(job);
  const started = performance.now();
  const pipeline = framePipeline(job, core, timeline, { rotation, total: packetCount, stages, started });
  // Each frame waits for the next, whose time stamp ends it, as the
  // tool's reader times it.
  let held = null;
  const onFrame = (frame) => {
    if (held) pipeline.take(held, frame.timestamp);
    held = frame;
  };
  const decoder = new VideoDecoder({
    output: onFrame,
    error: (error) => pipeline.fail(new VideoError('decode', `${codec}: ${error.message}`)),
  });
  decoder.configure(config);
  decoder.addEventListener('dequeue', pipeline.nudge);

  const packets = sink.packets();
  for (;;) {
    let clock = stages ? performance.now() : 0;
    const { value: packet, done } = await packets.next();
    if (done) break;
    if (stages) {
      const now = performance.now();
      stages.demux += now - clock;
      clock = now;
    }
    if (pipeline.failure) break;
    while (!pipeline.failure && decoder.decodeQueueSize >= 4) await pipeline.waitForWorkers();
    await pipeline.room();
    if (stages) stages.blocked += performance.now() - clock;
    if (pipeline.failure) break;
    decoder.decode(packet.toEncodedVideoChunk());
  }
  if (pipeline.failure) await packets.return();
  if (!pipeline.failure) await decoder.flush().catch((error) => pipeline.fail(new VideoError('decode', `${codec}: ${error.message}`)));
  if (held) pipeline.take(held, null);
  held = null;
  if (decoder.state !== 'closed') decoder.close();
  return pipeline.finish();
}

// An animated GIF through the browser's image decoder, its frames timed by
// their own delays (the GIF's unit: hundredths of a second) as the tool
// reads them. One frame:
// { picture: true }, for the page's picture path.
async function convertGif(job, core) {
  if (typeof ImageDecoder === 'undefined' || job.noImageDecoder) throw new VideoError('no-image-decoder', '');
  let decoder;
  try {
    decoder = new ImageDecoder({ data: await job.file.arrayBuffer(), type: 'image/gif' });
    await decoder.tracks.ready;
    await decoder.completed;
  } catch (error) {
    if (decoder) decoder.close();
    throw new VideoError('not-video', String(error && error.message));
  }
  try {
    const count = decoder.tracks.selectedTrack ? decoder.tracks.selectedTrack.frameCount : 0;
    if (count <= 1) return { picture: true };
    // The delays first, for the nominal rate: the decoder tells them only
    // with each frame.
    const durations = [];
    for (let i = 0; i < count; i++) {
      const { image } = await decoder.decode({ frameIndex: i });
      durations.push(image.duration || 0);
      image.close();
    }
    const span = durations.reduce((sum, duration) => sum + core._tessapint_video_gif_delay(duration), 0);
    const timeline = startTimeline(core, job.fps, count, span, 100);
    self.postMessage({ type: 'progress', done: 0, total: count });
    const stages = newStages(job);
    const started = performance.now();
    const pipeline = framePipeline(job, core, timeline, { gif: true, total: count, stages, started });
    for (let i = 0; i < count && !pipeline.failure; i++) {
      await pipeline.room();
      pipeline.take((await decoder.decode({ frameIndex: i })).image, null);
    }
    return await pipeline.finish();
  } catch (error) {
    if (error instanceof VideoError) throw error;
    throw new VideoError('decode', String(error && error.message));
  } finally {
    decoder.close();
  }
}

const isGif = (file) => file.type === 'image/gif' || /\.gif$/i.test(file.name);

async function convert(job) {
  if (job.leftHalf) throw new VideoError('left-half', '');
  const core = await corePromise;
  return isGif(job.file) ? convertGif(job, core) : convertVideo(job, core);
}

self.onmessage = async (event) => {
  if (event.data.type !== 'start') return;
  try {
    const result = await convert(event.data);
    if (result.picture) self.postMessage({ type: 'picture' });
    else self.postMessage({ type: 'done', ...result });
  } catch (error) {
    self.postMessage({ type: 'error', kind: error.kind || 'decode', detail: String(error && error.message) });
  }
};
