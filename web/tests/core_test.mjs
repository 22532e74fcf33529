// The page's picture path under node, against the command-line tool: each
// test picture through the wasm module must give the very file the tool
// writes for it, in all four option combinations; scaled, the tool's file
// for the page's scaled pixels, at the tool's size; refused, the tool's
// message.
//
//   node core_test.mjs TOOL SITE_DIR PICTURE_DIR WORK_DIR
import { describe, it, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import zlib from 'node:zlib';

const run = promisify(execFile);
const [tool, site, pictures, work] = process.argv.slice(2);
if (!work) throw new Error('usage: node core_test.mjs TOOL SITE_DIR PICTURE_DIR WORK_DIR');
mkdirSync(work, { recursive: true });

const require = createRequire(import.meta.url);
const TessapintCore = require(path.join(site, 'tessapint-core.js'));
let pieces = [];
const core = await TessapintCore({
  wasmBinary: readFileSync(path.join(site, 'tessapint-core.wasm')),
  onPngPiece: (bytes) => pieces.push(Buffer.from(bytes)),
});

const KINDS = [null, 'not-image', 'broken', 'too-large', 'animated'];
const COMBINATIONS = [
  { light: 0, leftHalf: 0 }, { light: 1, leftHalf: 0 },
  { light: 0, leftHalf: 1 }, { light: 1, leftHalf: 1 },
];

// What the worker does with a file (or, given `rgba`, with pixels the
// browser decoded): { kind, message } or { png, width, height, crc }.
function still(bytes, { light = 0, leftHalf = 0, width = 0, height = 0, dither = 1 } = {}, rgba = null) {
  const size = rgba ? rgba.pixels.length : bytes.length;
  const at = core._malloc(Math.max(1, size));
  core.HEAPU8.set(rgba ? rgba.pixels : bytes, at);
  pieces = [];
  const status = rgba
    ? core._tessapint_still_rgba(at, rgba.width, rgba.height, light, leftHalf, width, height, dither)
    : core._tessapint_still(at, size, light, leftHalf, width, height, dither);
  core._free(at);
  if (status !== 0) return { kind: KINDS[status], message: core.UTF8ToString(core._tessapint_message()) };
  return { png: Buffer.concat(pieces), width: core._tessapint_width(), height: core._tessapint_height(), crc: core._tessapint_crc() >>> 0 };
}

// The tool's output file for `input` with these options, or its message.
async function toolOutput(input, name, { light = 0, leftHalf = 0, width = 0, height = 0 } = {}) {
  const output = path.join(work, `${name}-tool.png`);
  const flags = [...(light ? ['--light'] : []), ...(leftHalf ? ['--left-half'] : []),
                 ...(width ? ['--width', String(width)] : []), ...(height ? ['--height', String(height)] : [])];
  try {
    await run(tool, [...flags, '--quiet', input, output]);
  } catch (error) {
    const message = String(error.stderr).trim();
    const prefix = `tessapint: ${input}: `;
    assert.ok(message.startsWith(prefix), `the tool's message: ${message}`);
    return { message: message.slice(prefix.length) };
  }
  return { png: readFileSync(output) };
}

function firstDifference(a, b) {
  for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : Math.min(a.length, b.length);
}

function assertSameFile(actual, expected, what) {
  const at = firstDifference(actual, expected);
  assert.equal(at, -1, `${what}: byte ${at} of ${actual.length} differs from the tool's (of ${expected.length})`);
}

const sizeOf = (png) => ({ width: png.readUInt32BE(16), height: png.readUInt32BE(20) });

// JPEGs made here by ffmpeg, one turned by its EXIF orientation, beside the
// PNGs of make_pictures.py.
async function makeJpegs() {
  const made = [];
  for (const [name, filter] of [['photo.jpg', 'testsrc2=size=67x41'], ['grey.jpg', 'testsrc2=size=33x21,format=gray']]) {
    const file = path.join(work, name);
    await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', filter, '-frames:v', '1', '-q:v', '4', file]);
    made.push(file);
  }
  const turned = path.join(work, 'turned.jpg');
  writeFileSync(turned, withOrientation(readFileSync(made[0]), 6));
  return [...made, turned];
}

// The JPEG with an EXIF APP1 segment saying `orientation` after its SOI.
function withOrientation(jpeg, orientation) {
  const tiff = Buffer.alloc(26);
  tiff.write('MM', 0, 'latin1');
  tiff.writeUInt16BE(42, 2);
  tiff.writeUInt32BE(8, 4);
  tiff.writeUInt16BE(1, 8); // one entry
  tiff.writeUInt16BE(0x0112, 10);
  tiff.writeUInt16BE(3, 12); // SHORT
  tiff.writeUInt32BE(1, 14);
  tiff.writeUInt16BE(orientation, 18);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const head = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 255]);
  return Buffer.concat([jpeg.subarray(0, 2), head, body, jpeg.subarray(2)]);
}

const pngs = readdirSync(pictures).filter((f) => f.endsWith('.png')).sort().map((f) => path.join(pictures, f));
const jpegs = await makeJpegs();
test('there are test pictures', () => assert.ok(pngs.length > 0, `no PNG in ${pictures}`));

describe('pictures give the tool\'s very file', { concurrency: true }, () => {
  for (const input of [...pngs, ...jpegs]) {
    it(path.basename(input), async () => {
      const bytes = readFileSync(input);
      await Promise.all(COMBINATIONS.map(async (options) => {
        const name = `${path.basename(input)}-light${options.light}-half${options.leftHalf}`;
        const page = still(bytes, options);
        assert.equal(page.kind, undefined, `${name}: ${page.message}`);
        writeFileSync(path.join(work, `${name}-page.png`), page.png);
        assertSameFile(page.png, (await toolOutput(input, name, options)).png, name);
        assert.deepEqual({ width: page.width, height: page.height }, sizeOf(page.png), `${name}: the size told`);
        assert.equal(page.crc, zlib.crc32(page.png), `${name}: the CRC-32 told`);
      }));
    });
  }
});

// Decoded pixels as the browser gives them (here, ffmpeg: RGBA) of pictures
// the tool reads through FFmpeg: the same file as the tool's.
async function rgbaOf(file) {
  const { stdout } = await run('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'],
                               { encoding: 'buffer', maxBuffer: 1 << 28 });
  return new Uint8Array(stdout);
}

describe('pictures the browser decodes give the tool\'s very file', { concurrency: true }, () => {
  for (const [name, from] of [['rgb8.bmp', 'rgb8.png'], ['rgba8.webp', 'rgba8.png'], ['grey8.bmp', 'grey8.png']]) {
    it(name, async () => {
      const input = path.join(work, name);
      const extra = name.endsWith('.webp') ? ['-lossless', '1'] : [];
      await run('ffmpeg', ['-v', 'error', '-y', '-i', path.join(pictures, from), ...extra, input]);
      const { width, height } = sizeOf(readFileSync(path.join(pictures, from)));
      const rgba = { pixels: await rgbaOf(input), width, height };
      for (const options of [...COMBINATIONS, { width: 11 }, { height: 30 }]) {
        const what = `${name} ${JSON.stringify(options)}`;
        const page = still(null, options, rgba);
        assert.equal(page.kind, undefined, `${what}: ${page.message}`);
        if (options.width || options.height) {
          assertScaledAsTheTool(page, rgba, options, await toolOutput(input, `${name}-scaled`, options), what);
          continue;
        }
        assertSameFile(page.png, (await toolOutput(input, `${name}-${options.light}${options.leftHalf}`, options)).png, what);
      }
    });
  }
});

// Scaled: the tool scales with swscale's Lanczos, the page by area, so the
// page's file is the tool's for the page's scaled pixels, at the tool's size.
async function assertScaledAsTheTool(page, bytes, options, tool, what) {
  assert.ok(tool.png, `${what}: the tool refused: ${tool.message}`);
  assert.deepEqual(sizeOf(page.png), sizeOf(tool.png), `${what}: the size`);
  const undithered = bytes.pixels ? still(null, { ...options, dither: 0 }, bytes) : still(bytes, { ...options, dither: 0 });
  const scaled = path.join(work, `${what.replace(/[^\w.-]/g, '_')}-scaled.png`);
  writeFileSync(scaled, undithered.png);
  const flags = { light: options.light, leftHalf: options.leftHalf };
  assertSameFile(page.png, (await toolOutput(scaled, `${path.basename(scaled)}-dithered`, flags)).png, what);
}

const SCALINGS = [{ width: 20 }, { height: 7 }, { width: 9, height: 31 }, { width: 1 }, { width: 50, light: 1, leftHalf: 1 }];
describe('scaled pictures: the tool\'s size and the tool\'s file for the scaled pixels', { concurrency: true }, () => {
  for (const input of [path.join(pictures, 'rgb8.png'), path.join(pictures, 'rgba8-interlaced.png'),
                       path.join(pictures, 'grey4.png'), jpegs[0], jpegs[2]]) {
    it(path.basename(input), async () => {
      const bytes = readFileSync(input);
      for (const options of SCALINGS) {
        const what = `${path.basename(input)} ${JSON.stringify(options)}`;
        const page = still(bytes, options);
        assert.equal(page.kind, undefined, `${what}: ${page.message}`);
        await assertScaledAsTheTool(page, bytes, options, await toolOutput(input, `${path.basename(input)}-scaled`, options), what);
      }
    });
  }
});

function crcOf(bytes) {
  return zlib.crc32(bytes) >>> 0;
}

// The PNG with its one IDAT chunk's data changed by `change` (in place, or
// the new data returned), the chunk's CRC made good so that only the image
// data is at fault.
function withImageData(good, change) {
  let at = 8;
  while (good.toString('latin1', at + 4, at + 8) !== 'IDAT') at += 12 + good.readUInt32BE(at);
  const length = good.readUInt32BE(at);
  const data = Buffer.from(good.subarray(at + 8, at + 8 + length));
  const changed = Buffer.from(change(data) || data);
  const head = Buffer.alloc(8);
  head.writeUInt32BE(changed.length);
  head.write('IDAT', 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crcOf(Buffer.concat([head.subarray(4), changed])));
  return Buffer.concat([good.subarray(0, at), head, changed, crc, good.subarray(at + 12 + length)]);
}

// The PNG with another size in its header (and the header's CRC made good).
function withHeader(good, width, height) {
  const bytes = Buffer.from(good);
  bytes.writeUInt32BE(width, 16);
  bytes.writeUInt32BE(height, 20);
  bytes.writeUInt32BE(crcOf(bytes.subarray(12, 29)), 29);
  return bytes;
}

const inflate = (data) => zlib.inflateSync(data);
const rgb8 = () => readFileSync(path.join(pictures, 'rgb8.png'));
const photo = () => readFileSync(jpegs[0]);

// Damaged files: each is refused as the tool refuses it, with its message,
// or (where the tool takes it) gives the tool's file.
const DAMAGED = [
  ['text.png', () => Buffer.from('hello, this is text'), 'not-image'],
  ['cut.png', () => rgb8().subarray(0, rgb8().length - 30), 'broken'],
  ['damaged-chunk.png', () => { const b = rgb8(); b[40] ^= 0xff; return b; }, 'broken'],
  ['wrong-crc.png', () => { const b = rgb8(); b[b.length - 13] ^= 1; return b; }, 'broken'],
  ['too-wide.png', () => withHeader(rgb8(), 20000, 1), 'too-large'],
  ['too-many-pixels.png', () => withHeader(rgb8(), 8000, 8000), 'too-large'],
  ['no-pixels.png', () => withHeader(rgb8(), 0, 5), 'broken'],
  ['damaged-data.png', () => withImageData(rgb8(), (data) => { data[data.length >> 1] ^= 0x55; }), 'broken'],
  ['data-cut.png', () => withImageData(rgb8(), (data) => data.subarray(0, data.length >> 1)), 'broken'],
  ['no-such-filter.png', () => withImageData(rgb8(), (data) => { const raw = inflate(data); raw[0] = 7; return zlib.deflateSync(raw); }), 'broken'],
  // A whole zlib stream that ends a row early.
  ['stream-a-row-short.png', () => withImageData(rgb8(), (data) => { const raw = inflate(data); return zlib.deflateSync(raw.subarray(0, raw.length - 1 - 37 * 3)); }), 'broken'],
  ['stream-a-byte-short.png', () => withImageData(rgb8(), (data) => { const raw = inflate(data); return zlib.deflateSync(raw.subarray(0, raw.length - 1)); }), 'broken'],
  // More data than the rows need.
  ['stream-longer.png', () => withImageData(rgb8(), (data) => zlib.deflateSync(Buffer.concat([inflate(data), Buffer.alloc(1000)]))), null],
  ['cut.jpg', () => photo().subarray(0, photo().length >> 1), 'broken'],
  ['headers-only.jpg', () => photo().subarray(0, 200), 'broken'],
  ['damaged.jpg', () => { const b = photo(); for (let i = b.length >> 1; i < (b.length >> 1) + 40; i++) b[i] = 0xff; return b; }, 'broken'],
];

describe('damaged files are refused as the tool refuses them', { concurrency: true }, () => {
  for (const [name, make, kind] of DAMAGED) {
    it(name, async () => {
      const input = path.join(work, name);
      const bytes = make();
      writeFileSync(input, bytes);
      const page = still(bytes);
      const tool = await toolOutput(input, name);
      assert.equal(page.kind, kind ?? undefined, `${name}: ${page.message}`);
      if (tool.png) {
        assertSameFile(page.png, tool.png, name);
      } else if (kind !== 'not-image') {
        // The tool reads what is neither PNG nor JPEG through FFmpeg, in
        // its words; the page leaves those to the browser.
        assert.equal(page.message, tool.message, name);
      }
    });
  }
});

test('an animated PNG is no still', async () => {
  const input = path.join(work, 'animated.png');
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=16x12:rate=5', '-frames:v', '3',
                       '-plays', '0', '-f', 'apng', input]);
  assert.equal(still(readFileSync(input)).kind, 'animated');
});
