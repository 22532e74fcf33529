// The page's video worker: reads an MP4 or WebM file's video packets
// (mediabunny, bundled as demux.js), decodes them with WebCodecs, keeps the
// frames the tool's timeline keeps, hands each kept frame to one of the
// picture workers (over MessagePorts) to be scaled, dithered and coded, and
// writes their image blocks in order into one animated GIF. Frames stream
// through: only a few are decoded or in flight at a time.
'use strict';
if (typeof TessapintDemux === 'undefined') importScripts('demux.js');

class VideoError extends Error {
  // kind: what the page words ('no-video-track', 'codec', 'not-video',
  // 'decode', 'left-half', 'no-frames', 'too-long').
  constructor(kind, message) {
    super(message);
    this.kind = kind;
  }
}

// Exact arithmetic on times, as the tool's timeline does it in 128 bits.
const big = BigInt;
function floorDiv(a, b) {
  const q = a / b;
  return q * b !== a && (a < 0n) !== (b < 0n) ? q - 1n : q;
}
const ceilDiv = (a, b) => -floorDiv(-a, b);
function gcd(a, b) {
  while (b) [a, b] = [b, a % b];
  return a;
}

// A rate in frames a second as a ratio to a thousandth, as the tool takes --fps.
function fpsRatio(fps) {
  const thousandths = Math.round(fps * 1000);
  const common = gcd(thousandths, 1000);
  return { n: thousandths / common, d: 1000 / common };
}

const GIF_MIN_DELAY = 2n, GIF_MAX_DELAY = 65535n, GIF_MAX_FPS = 50;

// The tool's FrameTimeline for a GIF: which frames are kept for --fps and
// GIF's 50 frames a second, and each kept frame's delay.
class FrameTimeline {
  constructor(limit, nominal) {
    if (!limit || big(limit.n) * 1n > big(GIF_MAX_FPS) * big(limit.d)) limit = { n: GIF_MAX_FPS, d: 1 };
    this.limit = limit;
    this.dropping = !nominal || big(nominal.n) * big(limit.d) > big(limit.n) * big(nominal.d);
    this.outputRate = this.dropping ? limit : nominal;
    if (100n * big(this.outputRate.d) > GIF_MAX_DELAY * big(this.outputRate.n))
      throw new VideoError('too-long', `the frame rate ${this.outputRate.n}:${this.outputRate.d} is slower than a GIF can show`);
    this.ticksShown = 0n;
    this.hundredthsShown = 0n;
    this.framesRead = 0;
    this.framesKept = 0;
    this.delay = 0;
  }

  // time: { start, end, unitN, unitD } (BigInts): the frame is shown from
  // start to end, in units of unitN / unitD seconds.
  keep(time) {
    this.framesRead++;
    const { limit } = this;
    let endHundredths;
    if (this.dropping) {
      let endTick = ceilDiv(time.end * time.unitN * big(limit.n), time.unitD * big(limit.d));
      if (this.framesKept === 0 && endTick < 1n) endTick = 1n;
      if (endTick <= this.ticksShown) return false;
      this.ticksShown = endTick;
      endHundredths = floorDiv(endTick * 100n * big(limit.d), big(limit.n));
    } else {
      endHundredths = floorDiv(time.end * time.unitN * 100n, time.unitD);
    }
    this.framesKept++;
    const delay = endHundredths - this.hundredthsShown;
    if (delay > GIF_MAX_DELAY)
      throw new VideoError('too-long', `frame ${this.framesRead} is shown for longer than the 655.35 s a GIF shows a frame at most`);
    this.delay = delay < GIF_MIN_DELAY ? Number(GIF_MIN_DELAY) : Number(delay);
    this.hundredthsShown += big(this.delay);
    return true;
  }
}

// The container's nominal frame rate as an exact ratio, from the packets'
// average rate: a whole number, or one of the 1000/1001 rates, else to a
// thousandth. Null when unknown.
function nominalRate(average) {
  if (!(average > 0) || !Number.isFinite(average)) return null;
  const whole = Math.round(average);
  if (whole > 0 && Math.abs(average - whole) < average * 0.002) return { n: whole, d: 1 };
  const ntsc = Math.round(average * 1.001);
  if (ntsc > 0 && Math.abs(average - ntsc / 1.001) < average * 0.002) return { n: ntsc * 1000, d: 1001 };
  return fpsRatio(average);
}

// Frame times as the tool's video reader gives them: from the first frame
// on, never going back, and a frame within one container unit of the
// nominal rate's times taken at those exact times.
class FrameTimes {
  constructor(resolution, nominal) {
    this.resolution = big(resolution);
    this.nominal = nominal;
    const period = nominal && nominal.n / nominal.d < 1000 ? nominal : { n: 10, d: 1 };
    this.defaultDuration = periodInUnits(big(period.d) * this.resolution, big(period.n));
    this.first = null;
    this.lastStart = -1n;
    this.timed = 0n;
  }

  // pts and duration in container units (duration 0 when unknown).
  next(pts, duration) {
    let start = this.lastStart < 0n ? 0n : this.lastStart + this.defaultDuration;
    if (pts !== null) {
      if (this.first === null) this.first = pts;
      start = pts - this.first;
    }
    if (start < this.lastStart) start = this.lastStart;
    if (start < 0n) start = 0n;
    this.lastStart = start;
    const end = start + (duration > 0n ? duration : this.defaultDuration);
    const n = this.timed++;
    const own = { start, end, unitN: 1n, unitD: this.resolution };
    const rate = this.nominal;
    if (!rate) return own;
    const unit = big(rate.n);
    const near = (time, frame) => {
      const off = time * unit - frame * big(rate.d) * this.resolution;
      return (off < 0n ? -off : off) < unit;
    };
    if (near(start, n) && near(end, n + 1n)) return { start: n, end: n + 1n, unitN: big(rate.d), unitD: big(rate.n) };
    return own;
  }
}
// One period in container units, rounded to nearest as ffmpeg rescales, at least 1.
function periodInUnits(a, b) {
  const q = (a * 2n + b) / (2n * b);
  return q < 1n ? 1n : q;
}

// The tool's --width: the height keeps the picture's shape, rounded to nearest.
function scaledSize(width, inW, inH) {
  if (!width) return [inW, inH];
  return [width, Math.max(1, Math.floor((inH * width + Math.floor(inW / 2)) / inW))];
}

// The GIF around the image blocks, byte for byte as the tool's giflib writes it.
function gifHeader(width, height) {
  const bytes = [...'GIF89a'].map((c) => c.charCodeAt(0));
  bytes.push(width & 255, width >> 8, height & 255, height >> 8, 0xf7, 0, 0);
  for (let i = 0; i < 256; i++) {
    if (i < 216) bytes.push(51 * Math.floor(i / 36), 51 * (Math.floor(i / 6) % 6), 51 * (i % 6));
    else bytes.push(0, 0, 0);
  }
  bytes.push(0x21, 0xff, 11, ...[...'NETSCAPE2.0'].map((c) => c.charCodeAt(0)), 3, 1, 0, 0, 0);
  return new Uint8Array(bytes);
}
const graphicControl = (delay) => new Uint8Array([0x21, 0xf9, 4, 0, delay & 255, delay >> 8, 0xff, 0]);

// Parts gathered into a Blob now and then, so that the browser may keep
// the finished bytes outside the worker's heap.
class BlobWriter {
  constructor(type) {
    this.type = type;
    this.blob = new Blob([], { type });
    this.parts = [];
  }
  write(part) {
    this.parts.push(part);
    if (this.parts.length >= 64) this.flush();
  }
  flush() {
    this.blob = new Blob([this.blob, ...this.parts], { type: this.type });
    this.parts = [];
  }
  finish() {
    this.flush();
    return this.blob;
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

// job: { file, fps (0 for none), width (0 for the video's own), light,
// leftHalf, ports (MessagePorts to the picture workers), wantPlanes }.
async function convert(job) {
  if (job.leftHalf) throw new VideoError('left-half', '');
  const { track, config, codec } = await openTrack(job.file);
  const stats = await track.computePacketStats();
  const nominal = nominalRate(stats.averagePacketRate);
  const timeline = new FrameTimeline(job.fps ? fpsRatio(job.fps) : null, nominal);
  const times = new FrameTimes(track.timeResolution, nominal);
  const resolution = track.timeResolution;
  self.postMessage({ type: 'progress', done: 0, total: stats.packetCount });

  const ports = job.ports;
  // With job.timing, milliseconds spent in each stage: in this worker
  // (demux: waiting for packets; blocked: the decoder's queue or the
  // frames in flight full; assemble: writing the GIF), summed over the
  // picture workers (copy, scale, dither: RGB, dither and LZW), and the
  // span from the first to the last decoded frame.
  const stages = job.timing ? { demux: 0, blocked: 0, assemble: 0, copy: 0, scale: 0, dither: 0,
                                decoded: 0, firstFrame: 0, lastFrame: 0 } : null;
  const started = performance.now();
  const maxInFlight = 2 * ports.length + 2;
  const gif = new BlobWriter('image/gif');
  const y4m = job.wantPlanes ? new BlobWriter('application/octet-stream') : null;
  let failure = null;
  let size = null; // { inW, inH, outW, outH, fullRange }
  let sent = 0, written = 0, framesDone = 0, lastProgress = 0;
  const delays = [];
  const results = new Map();
  let wake = null;
  const nudge = () => { if (wake) { const w = wake; wake = null; w(); } };
  const room = () => new Promise((resolve) => { wake = resolve; });
  const fail = (error) => { if (!failure) failure = error; nudge(); };
  const reportProgress = () => {
    const now = performance.now();
    if (now - lastProgress < 100) return;
    lastProgress = now;
    self.postMessage({ type: 'progress', done: framesDone, total: stats.packetCount });
  };

  for (const port of ports) {
    port.onmessage = (event) => {
      const { seq, image, planes, error, times: workerTimes } = event.data;
      if (error) return fail(new VideoError('decode', error));
      if (stages) for (const stage in workerTimes) stages[stage] += workerTimes[stage];
      const assembling = stages ? performance.now() : 0;
      results.set(seq, { image, planes });
      while (results.has(written)) {
        const done = results.get(written);
        results.delete(written);
        if (done.image.byteLength === 0) return fail(new VideoError('left-half', ''));
        if (written === 0) {
          gif.write(gifHeader(size.outW, size.outH));
          if (y4m) {
            const rate = timeline.outputRate;
            y4m.write(new TextEncoder().encode(`YUV4MPEG2 W${size.outW} H${size.outH} F${rate.n}:${rate.d} Ip A1:1 C420jpeg ` +
                                               `XCOLORRANGE=${size.fullRange ? 'FULL' : 'LIMITED'}\n`));
          }
        }
        gif.write(graphicControl(delays[written]));
        gif.write(new Uint8Array(done.image));
        if (y4m) {
          y4m.write(new TextEncoder().encode('FRAME\n'));
          y4m.write(new Uint8Array(done.planes));
        }
        written++;
        framesDone++;
      }
      if (stages) stages.assemble += performance.now() - assembling;
      reportProgress();
      nudge();
    };
  }

  const pts = new Map(); // microsecond timestamp -> [start, duration] in container units
  const onFrame = (frame) => {
    try {
      if (failure) return frame.close();
      if (stages) {
        stages.lastFrame = performance.now() - started;
        if (stages.decoded++ === 0) stages.firstFrame = stages.lastFrame;
      }
      const timing = pts.get(frame.timestamp);
      pts.delete(frame.timestamp);
      const time = times.next(timing ? big(timing[0]) : null, timing ? big(timing[1]) : 0n);
      if (!timeline.keep(time)) {
        frame.close();
        framesDone++;
        reportProgress();
        return;
      }
      const width = frame.visibleRect.width, height = frame.visibleRect.height;
      if (!size) {
        const [outW, outH] = scaledSize(job.width, width, height);
        size = { inW: width, inH: height, outW, outH, fullRange: !!(frame.colorSpace && frame.colorSpace.fullRange) };
      } else if (width !== size.inW || height !== size.inH) {
        frame.close();
        return fail(new VideoError('decode', `the frame size changes from ${size.inW} × ${size.inH} to ${width} × ${height}`));
      }
      const seq = sent++;
      delays[seq] = timeline.delay;
      // The frame itself goes to the picture worker, which copies its
      // planes out: the copies then run on every worker at once.
      ports[seq % ports.length].postMessage({ seq, frame, width, height, outWidth: size.outW, outHeight: size.outH,
                                              fullRange: size.fullRange, light: job.light, leftHalf: false,
                                              wantPlanes: !!y4m, timing: !!stages }, [frame]);
    } catch (error) {
      frame.close();
      fail(error);
    }
  };
  const decoder = new VideoDecoder({
    output: onFrame,
    error: (error) => fail(new VideoError('decode', `${codec}: ${error.message}`)),
  });
  decoder.configure(config);
  decoder.addEventListener('dequeue', nudge);

  const sink = new TessapintDemux.EncodedPacketSink(track);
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
    if (failure) break;
    pts.set(packet.microsecondTimestamp,
            [Math.round(packet.timestamp * resolution), Math.round(packet.duration * resolution)]);
    while (!failure && (decoder.decodeQueueSize >= 4 || sent - written >= maxInFlight)) await room();
    if (stages) stages.blocked += performance.now() - clock;
    if (failure) break;
    decoder.decode(packet.toEncodedVideoChunk());
  }
  if (failure) await packets.return();
  if (!failure) await decoder.flush().catch((error) => fail(new VideoError('decode', `${codec}: ${error.message}`)));
  while (!failure && written < sent) await room();
  if (decoder.state !== 'closed') decoder.close();
  if (failure) throw failure;
  if (written === 0) throw new VideoError('no-frames', '');
  gif.write(new Uint8Array([0x3b]));
  return {
    gif: gif.finish(), y4m: y4m ? y4m.finish() : null, frames: written, read: timeline.framesRead,
    width: size.outW, height: size.outH, timing: stages && { ...stages, total: performance.now() - started },
  };
}

self.onmessage = async (event) => {
  if (event.data.type !== 'start') return;
  try {
    const result = await convert(event.data);
    self.postMessage({ type: 'done', ...result });
  } catch (error) {
    self.postMessage({ type: 'error', kind: error.kind || 'decode', detail: String(error && error.message) });
  }
};
