// The page's worker: reads pictures, dithers them with the wasm module and
// writes the PNGs, so that the page itself never waits on any of it.
// In the single-file page the module and png.js come before this script in
// the same source; served as files, they are fetched here.
'use strict';
if (typeof TessapintCore === 'undefined') importScripts('tessapint-core.js');
if (typeof TessapintPng === 'undefined') importScripts('png.js');
if (typeof TessapintVideoFrames === 'undefined') importScripts('video_frames.js');

const corePromise = TessapintCore();
const codecPromise = corePromise.then((core) => TessapintPng.codecOf(core));
// The page marks itself ready once the module is compiled and the PNG code
// and both kernels warmed up: a picture chosen after that waits on nothing
// but its own work.
Promise.all([corePromise, codecPromise]).then(([core, codec]) => TessapintPng.warmUp(codec, (at, width, height, light) =>
  core._tessapint_dither_rgba(at, width, height, light, 0))).then(() => self.postMessage({ type: 'ready' }));

// Grows the module's memory by `bytes` and writes to all of it, so that the
// first picture's blocks are memory the system has already given: fresh
// pages cost more to touch than a 1080p picture takes to decode.
function reserve(core, bytes) {
  const at = core._malloc(bytes);
  if (!at) return;
  core.HEAPU8.fill(0, at, at + bytes);
  core._free(at);
}

// Decoded pictures by id: each is dithered again when the options change.
const pictures = new Map();

class PictureError extends Error {
  // kind: 'not-image', 'broken' or 'too-large', which the page words.
  constructor(kind, message) {
    super(message);
    this.kind = kind;
  }
}

// A picture other than a PNG, through the browser's own decoders. Opaque
// pixels come out exact; translucent ones pass through a canvas, whose
// premultiplied alpha may change their colour slightly.
async function decodeOther(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  } catch (error) {
    throw new PictureError('not-image', String(error && error.message));
  }
  try {
    const { width, height } = bitmap;
    try {
      TessapintPng.checkSize(width, height);
    } catch (error) {
      throw new PictureError(error.kind, error.message);
    }
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    const rgba = context.getImageData(0, 0, width, height).data;
    let hasAlpha = false;
    for (let i = 3; i < rgba.length; i += 4) if (rgba[i] !== 255) { hasAlpha = true; break; }
    return { width, height, hasAlpha, rgba };
  } finally {
    bitmap.close();
  }
}

async function decode(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (!TessapintPng.looksLikePng(bytes)) return decodeOther(file);
  try {
    return await TessapintPng.decodePng(bytes, await codecPromise, true);
  } catch (error) {
    if (error instanceof TessapintPng.PngError) throw new PictureError(error.kind, error.message);
    throw error;
  }
}

// Messages: { type: 'reserve', bytes } takes memory for pictures up front
// (the page's own picture worker; the video's have no use for it);
// { type: 'open', id, file, light, leftHalf } reads a picture and
// dithers it; { type: 'dither', id, light, leftHalf, version } dithers a
// picture read before; { type: 'close', id } forgets one. Each answer carries
// the id and version: { png (a Blob), width, height, ms: [read, dither,
// write] }, then { type: 'crc', crc } (the PNG's CRC-32); or { error, kind }.
self.onmessage = async (event) => {
  const { type, id, light, leftHalf, version } = event.data;
  if (type === 'video-frames') {
    TessapintVideoFrames.serve(event.data.port, corePromise);
    return;
  }
  if (type === 'reserve') {
    reserve(await corePromise, event.data.bytes);
    return;
  }
  if (type === 'close') {
    const picture = pictures.get(id);
    if (picture && picture.at !== undefined) (await codecPromise).release(picture.at);
    pictures.delete(id);
    return;
  }
  try {
    const times = [performance.now()];
    if (type === 'open') pictures.set(id, await decode(event.data.file));
    times.push(performance.now());
    const picture = pictures.get(id);
    if (!picture) return;
    const core = await corePromise;
    // Dithered where the PNG writer indexes it, in the module's memory.
    const pixels = picture.at ?? picture.rgba;
    const png = await TessapintPng.encodePng(picture.width, picture.height, pixels, await codecPromise, (at) => {
      core._tessapint_dither_rgba(at, picture.width, picture.height, light ? 1 : 0, leftHalf ? 1 : 0);
      times.push(performance.now());
    });
    times.push(performance.now());
    // Milliseconds spent reading, dithering and writing.
    const ms = times.slice(1).map((t, i) => t - times[i]);
    self.postMessage({ id, version, png, width: picture.width, height: picture.height, ms });
    // The file's CRC-32, for the page's zip of many results: after the
    // picture, which need not wait for it.
    self.postMessage({ type: 'crc', id, version, crc: TessapintPng.crc32(new Uint8Array(await png.arrayBuffer())) });
  } catch (error) {
    self.postMessage({ id, version, kind: error.kind || 'broken', error: String(error && error.message) });
  }
};
