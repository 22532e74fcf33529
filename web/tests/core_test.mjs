// The page's picture path under node, against the command-line tool: each
// test picture read by png.js and dithered by the wasm module must give the
// pixels of the tool's output for the same file, in all four option
// combinations; and the PNG that png.js writes of them must decode to the
// same pixels, in png.js and in ffmpeg, which shares no code with either.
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
const png = require(path.join(site, 'png.js'));
const TessapintCore = require(path.join(site, 'tessapint-core.js'));
const core = await TessapintCore({ wasmBinary: readFileSync(path.join(site, 'tessapint-core.wasm')) });

const COMBINATIONS = [
  { light: 0, leftHalf: 0 }, { light: 1, leftHalf: 0 },
  { light: 0, leftHalf: 1 }, { light: 1, leftHalf: 1 },
];

function dither(picture, { light, leftHalf }) {
  const at = core._malloc(picture.rgba.length);
  try {
    core.HEAPU8.set(picture.rgba, at);
    core._tessapint_dither_rgba(at, picture.width, picture.height, light, leftHalf);
    return new Uint8Array(core.HEAPU8.subarray(at, at + picture.rgba.length));
  } finally {
    core._free(at);
  }
}

async function rgbaOf(file) {
  const { stdout } = await run('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'],
                               { encoding: 'buffer', maxBuffer: 1 << 28 });
  return new Uint8Array(stdout);
}

function firstDifference(a, b) {
  for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : Math.min(a.length, b.length);
}

const files = readdirSync(pictures).filter((f) => f.endsWith('.png')).sort();
test('there are test pictures', () => assert.ok(files.length > 0, `no PNG in ${pictures}`));

function assertSamePixels(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: size`);
  const at = firstDifference(actual, expected);
  const pixel = (bytes) => Array.from(bytes.subarray(at & ~3, (at & ~3) + 4));
  assert.equal(at, -1, at < 0 ? '' : `${what}: pixel ${at >> 2} is ${pixel(actual)}, not ${pixel(expected)}`);
}

// The page reads and writes PNGs through the wasm module; png.js's own
// streams and JS are the way where there is no module, and are held to the
// same pixels.
const CODECS = [['wasm', png.codecOf(core)], ['streams', undefined]];

for (const [codecName, codec] of CODECS) describe(`pictures against the tool (${codecName})`, { concurrency: true }, () => {
  for (const file of files) {
    it(file, async () => {
      const input = path.join(pictures, file);
      const picture = await png.decodePng(new Uint8Array(readFileSync(input)), codec);
      await Promise.all(COMBINATIONS.map(async (options, i) => {
        const name = `${path.basename(file, '.png')}-light${options.light}-half${options.leftHalf}-${codecName}`;
        const toolOutput = path.join(work, `${name}-tool.png`);
        const flags = [...(options.light ? ['--light'] : []), ...(options.leftHalf ? ['--left-half'] : [])];
        await run(tool, [...flags, '--quiet', input, toolOutput]);
        const expected = (await png.decodePng(new Uint8Array(readFileSync(toolOutput)))).rgba;
        const dithered = dither(picture, options);
        assertSamePixels(dithered, expected, `${name} dithered`);

        const written = new Uint8Array(await (await png.encodePng(picture.width, picture.height, dithered, codec)).arrayBuffer());
        assertSamePixels((await png.decodePng(written)).rgba, dithered, `${name} written and read back`);
        if (codec) {
          // The worker's way: dithered where the writer indexes and deflates it.
          const ditherAt = (at) => core._tessapint_dither_rgba(at, picture.width, picture.height, options.light, options.leftHalf);
          // The picture's pixels kept in the module's memory, as the worker keeps them.
          const resident = await png.decodePng(new Uint8Array(readFileSync(input)), codec, true);
          const direct = await png.encodePng(picture.width, picture.height, resident.at ?? resident.rgba, codec, ditherAt);
          if (resident.at !== undefined) codec.release(resident.at);
          const directBytes = new Uint8Array(await direct.arrayBuffer());
          assertSamePixels((await png.decodePng(directBytes)).rgba, expected, `${name} dithered and written in the module`);
          if (i === 0) {
            const directOutput = path.join(work, `${name}-direct.png`);
            writeFileSync(directOutput, directBytes);
            assertSamePixels(await rgbaOf(directOutput), expected, `${name} dithered and written in the module, read by ffmpeg`);
          }
        }
        if (i === 0 || i === 2) {
          const pageOutput = path.join(work, `${name}-page.png`);
          writeFileSync(pageOutput, written);
          assertSamePixels(await rgbaOf(pageOutput), dithered, `${name} written, read by ffmpeg`);
        }
      }));
    });
  }
});

// Damaged files: each is refused with the kind of fault the page names.
const BAD = [
  ['not a PNG', () => new TextEncoder().encode('hello, this is text'), 'broken'],
  ['cut short', (good) => good.subarray(0, good.length - 30), 'broken'],
  ['damaged chunk', (good) => { const b = new Uint8Array(good); b[40] ^= 0xff; return b; }, 'broken'],
  ['a wrong CRC on whole image data', (good) => withBadImageDataCrc(good), 'broken'],
  ['too wide', (good) => withHeader(good, 20000, 1), 'too-large'],
  ['too many pixels', (good) => withHeader(good, 8000, 8000), 'too-large'],
  ['no pixels', (good) => withHeader(good, 0, 5), 'broken'],
  ['damaged image data', (good) => withImageData(good, (data) => { data[data.length >> 1] ^= 0x55; }), 'broken'],
  ['image data cut short', (good) => withImageData(good, (data) => data.subarray(0, data.length >> 1)), 'broken'],
  ['a row filter that does not exist',
   (good) => withImageData(good, (data) => { const raw = zlib.inflateSync(data); raw[0] = 7; return zlib.deflateSync(raw); }),
   'broken'],
];

function crcOf(bytes) {
  let crc = ~0 >>> 0;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  }
  return ~crc >>> 0;
}

// The file with its one IDAT chunk's data changed by `change` (in place, or
// the new data returned), the chunk's CRC made good so that only the image
// data is at fault.
function withImageData(good, change) {
  const view = new DataView(good.buffer, good.byteOffset, good.byteLength);
  let at = 8;
  while (String.fromCharCode(...good.subarray(at + 4, at + 8)) !== 'IDAT') at += 12 + view.getUint32(at);
  const length = view.getUint32(at);
  const data = new Uint8Array(good.subarray(at + 8, at + 8 + length));
  const changed = change(data) || data;
  const out = new Uint8Array(good.length - length + changed.length);
  out.set(good.subarray(0, at));
  const outView = new DataView(out.buffer);
  outView.setUint32(at, changed.length);
  out.set(good.subarray(at + 4, at + 8), at + 4);
  out.set(changed, at + 8);
  outView.setUint32(at + 8 + changed.length, crcOf(out.subarray(at + 4, at + 8 + changed.length)));
  out.set(good.subarray(at + 12 + length), at + 12 + changed.length);
  return out;
}

// The file with its IDAT chunk's CRC wrong and its data whole: only the
// CRC check can tell.
function withBadImageDataCrc(good) {
  const bytes = new Uint8Array(good);
  const view = new DataView(bytes.buffer);
  let at = 8;
  while (String.fromCharCode(...bytes.subarray(at + 4, at + 8)) !== 'IDAT') at += 12 + view.getUint32(at);
  bytes[at + 8 + view.getUint32(at) + 3] ^= 1;
  return bytes;
}

// The file with another size in its header (and the header's CRC made good).
function withHeader(good, width, height) {
  const bytes = new Uint8Array(good);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  view.setUint32(29, crcOf(bytes.subarray(12, 29)));
  return bytes;
}

for (const [codecName, codec] of CODECS) test(`bad files are refused with the fault named (${codecName})`, async () => {
  const good = new Uint8Array(readFileSync(path.join(pictures, 'rgb8.png')));
  for (const [what, make, kind] of BAD) {
    await assert.rejects(png.decodePng(make(good), codec), (error) => {
      assert.equal(error.kind, kind, `${what}: ${error.message}`);
      return true;
    }, what);
  }
});

// More data than the rows need is read as far as they go, as before the
// module read PNGs.
for (const [codecName, codec] of CODECS) test(`image data longer than the rows is read (${codecName})`, async () => {
  const good = new Uint8Array(readFileSync(path.join(pictures, 'rgb8.png')));
  const longer = withImageData(good, (data) => {
    const raw = zlib.inflateSync(data);
    return zlib.deflateSync(Buffer.concat([raw, Buffer.alloc(1000)]));
  });
  assertSamePixels((await png.decodePng(longer, codec)).rgba, (await png.decodePng(good, codec)).rgba, 'longer');
});
