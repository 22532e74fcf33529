// The page's picture worker: PNGs and JPEGs are read, scaled, dithered and
// written by the tool's own code compiled to wasm, so that the page's file
// is the tool's; other pictures are decoded by the browser, then go the same
// way. The page itself never waits on any of it.
// In the single-file page the module comes before this script in the same
// source; served as files, it is fetched here.
'use strict';
if (typeof TessapintCore === 'undefined') importScripts('tessapint-core.js');
if (typeof TessapintVideoFrames === 'undefined') importScripts('video_frames.js');

// The module's answers (core_api.cpp's Status).
const KINDS = [null, 'not-image', 'broken', 'too-large', 'animated'];

// The PNG arrives in pieces as the module writes it, copied out at once.
let pieces = [];
const corePromise = TessapintCore({ onPngPiece: (bytes) => pieces.push(bytes.slice()) });

// Pictures by id: { file } (its bytes in the module's memory: at, size),
// or { rgba } (pixels the browser decoded, at, width, height).
const pictures = new Map();

class PictureError extends Error {
  // kind: one of the contract's ('not-image', 'broken', 'too-large',
  // 'unsupported', 'animated'), which the page words.
  constructor(kind, message) {
    super(message);
    this.kind = kind;
  }
}

// Formats no browser here decodes, by their signatures, so that the page can
// say what to convert them to.
function unsupportedFormat(start) {
  const text = (from, to) => String.fromCharCode(...start.subarray(from, to));
  if (text(0, 4) === 'II*\0' || text(0, 4) === 'MM\0*') return 'TIFF';
  if (start.length >= 12 && text(4, 8) === 'ftyp') {
    const brands = [text(8, 12)];
    const boxSize = new DataView(start.buffer, start.byteOffset).getUint32(0);
    for (let at = 16; at + 4 <= Math.min(boxSize, start.length); at += 4) brands.push(text(at, at + 4));
    const heif = ['heic', 'heix', 'heim', 'heis', 'hevc', 'hevx', 'hevm', 'hevs'];
    if (heif.includes(brands[0]) || (!brands.includes('avif') && brands.some((b) => heif.includes(b)))) return 'HEIC';
  }
  return null;
}

const isPngOrJpeg = (start) =>
  (start[0] === 0x89 && start[1] === 0x50 && start[2] === 0x4e && start[3] === 0x47) ||
  (start[0] === 0xff && start[1] === 0xd8 && start[2] === 0xff);

// The file's bytes into the module's memory: one copy.
function fileIntoModule(core, bytes) {
  const at = core._malloc(Math.max(1, bytes.length));
  if (!at) throw new PictureError('too-large', 'out of memory');
  core.HEAPU8.set(bytes, at);
  return { at, size: bytes.length };
}

// A picture other than a PNG or JPEG, through the browser's own decoders.
// Opaque pixels come out exact; translucent ones pass through a canvas,
// whose premultiplied alpha may change their colour slightly.
async function decodeOther(core, file) {
  if (typeof ImageDecoder !== 'undefined' && file.type && (await ImageDecoder.isTypeSupported(file.type).catch(() => false))) {
    // An animated picture (a GIF, WebP or APNG) is no still.
    const decoder = new ImageDecoder({ data: file.stream(), type: file.type });
    try {
      await decoder.completed;
      const track = decoder.tracks.selectedTrack;
      if (track && track.animated && track.frameCount > 1) throw new PictureError('animated', file.name);
    } catch (error) {
      if (error instanceof PictureError) throw error;
    } finally {
      decoder.close();
    }
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  } catch (error) {
    throw new PictureError('not-image', String(error && error.message));
  }
  try {
    const { width, height } = bitmap;
    const status = core._tessapint_check_size(width, height);
    if (status !== 0) throw new PictureError(KINDS[status], core.UTF8ToString(core._tessapint_message()));
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    bitmap = null;
    const at = core._malloc(width * height * 4);
    if (!at) throw new PictureError('too-large', 'out of memory');
    // A band of rows at a time, so that the whole picture is never copied twice.
    const band = Math.max(1, Math.floor((4 << 20) / (width * 4)));
    for (let y = 0; y < height; y += band) {
      const rows = Math.min(band, height - y);
      core.HEAPU8.set(context.getImageData(0, y, width, rows).data, at + y * width * 4);
    }
    return { rgba: true, at, width, height };
  } finally {
    if (bitmap) bitmap.close();
  }
}

// The file is read once, whole, with File.arrayBuffer(), and its first bytes
// looked at there: each read of a File goes through the browser's own
// process, and a read of the first 64 bytes alone took about 10 ms in
// Chromium. File.stream() in pieces took about twice as long as one read,
// FileReaderSync as long.
async function open(core, file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const start = bytes.subarray(0, 64);
  const format = unsupportedFormat(start);
  if (format) throw new PictureError('unsupported', format);
  if (isPngOrJpeg(start)) return fileIntoModule(core, bytes);
  return decodeOther(core, file);
}

function release(core, picture) {
  if (picture && picture.at) core._free(picture.at);
}

// The picture through the module with these options: the PNG as a Blob.
function dither(core, picture, { light, leftHalf, width, height }) {
  pieces = [];
  const options = [light ? 1 : 0, leftHalf ? 1 : 0, width | 0, height | 0, 1];
  const status = picture.rgba
    ? core._tessapint_still_rgba(picture.at, picture.width, picture.height, ...options)
    : core._tessapint_still(picture.at, picture.size, ...options);
  const made = pieces;
  pieces = [];
  if (status !== 0) {
    const kind = KINDS[status] || 'broken';
    throw new PictureError(kind, kind === 'animated' ? 'APNG' : core.UTF8ToString(core._tessapint_message()));
  }
  return {
    png: new Blob(made, { type: 'image/png' }),
    width: core._tessapint_width(),
    height: core._tessapint_height(),
    crc: core._tessapint_crc() >>> 0,
    ms: { read: core._tessapint_read_ms(), dither: core._tessapint_dither_ms(), write: core._tessapint_write_ms() },
  };
}

// Messages run one at a time, in order; each picture's time is its own,
// from the moment its turn comes. `waiting` counts those not yet done.
let queue = Promise.resolve();
let waiting = 0;
// A video's worker makes frames, not pictures: it needs no warm-up.
let servesVideo = false;
function inTurn(work) {
  waiting++;
  const done = () => { waiting--; };
  queue = queue.then(work, work).then(done, done);
}

// Messages: { type: 'open', id, version, file, light, leftHalf, width,
// height } reads a picture and dithers it; { type: 'dither', ... } dithers
// one read before with other options; { type: 'close', id } forgets one;
// { type: 'video-frames', port } serves a video worker. Answers:
// { id, version, png, width, height, crc, ms: { read, dither, write } }, or
// { id, version, kind, error }.
self.onmessage = (event) => {
  const message = event.data;
  const { type, id, version } = message;
  if (type === 'video-frames') {
    servesVideo = true;
    TessapintVideoFrames.serve(message.port, corePromise);
    return;
  }
  inTurn(async () => {
    const core = await corePromise;
    if (type === 'close') {
      release(core, pictures.get(id));
      pictures.delete(id);
      return;
    }
    if (type !== 'open' && type !== 'dither') return;
    try {
      const started = performance.now();
      if (type === 'open') {
        release(core, pictures.get(id));
        pictures.delete(id);
        pictures.set(id, await open(core, message.file));
      }
      const picture = pictures.get(id);
      if (!picture) return;
      const opened = performance.now() - started;
      const result = dither(core, picture, message);
      result.ms.read += opened;
      self.postMessage({ id, version, ...result });
    } catch (error) {
      self.postMessage({ id, version, kind: error.kind || 'broken', error: String(error && error.message) });
    }
  });
};

// Ready once the module is compiled. Then, in short steps that give way to
// any picture chosen meanwhile (and not at all in a video's worker), memory is taken for a picture (fresh pages of
// the module's memory cost more to touch than a 1080p picture takes to
// decode) and both kernels run on a small picture through the whole path,
// PNG read and written, so that the browser has compiled the hot code to
// its fastest by the first picture.
function warmUpSteps(core) {
  let png = null;
  const steps = [() => {
    const reserved = core._malloc(64 << 20);
    if (reserved) {
      core.HEAPU8.fill(0, reserved, reserved + (64 << 20));
      core._free(reserved);
    }
  }, () => {
    // Rows for two bands of image data, so that joining bands is warmed up too.
    const width = 1024, height = 640;
    const at = core._malloc(width * height * 4);
    for (let i = 0; i < width * height * 4; i++) core.HEAPU8[at + i] = (i & 3) === 3 ? 255 : ((i >> 2) * 7 + (i & 3) * 61 + (i >> 11) * 3) & 255;
    pieces = [];
    core._tessapint_still_rgba(at, width, height, 0, 0, 0, 0, 1);
    core._free(at);
    png = new Blob(pieces);
    pieces = [];
  }];
  for (let round = 0; round < 4; round++) {
    steps.push(async () => {
      const bytes = new Uint8Array(await png.arrayBuffer());
      const file = core._malloc(bytes.length);
      core.HEAPU8.set(bytes, file);
      core._tessapint_still(file, bytes.length, round & 1, 0, 0, 0, 1);
      core._free(file);
      pieces = [];
    });
  }
  return steps;
}

corePromise.then((core) => {
  self.postMessage({ type: 'ready' });
  const steps = warmUpSteps(core);
  const next = () => {
    if (!steps.length || servesVideo) return;
    if (waiting) {
      setTimeout(next, 100);
      return;
    }
    inTurn(steps.shift());
    setTimeout(next, 0);
  };
  next();
});
