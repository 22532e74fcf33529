// PNG reading and writing for the page's worker (and node, in the tests).
// Reading gives 8-bit RGBA exactly as the command-line tool reads a PNG:
// 16-bit samples rounded to 8 bits, grey of 1, 2 or 4 bits stretched to
// 0..255, transparency from the alpha channel or a tRNS chunk, no gamma or
// colour management. A browser's canvas would premultiply translucent pixels
// and reduce 16-bit ones its own way, so the page reads PNGs itself. Inflating
// and deflating are the browser's own (DecompressionStream, CompressionStream).
(function (root) {
  'use strict';

  // The tool's limits on a picture's size.
  const MAX_SIDE = 16384;
  const MAX_PIXELS = 2 ** 25;

  class PngError extends Error {
    // kind: 'broken' (not a valid PNG) or 'too-large'.
    constructor(kind, message) {
      super(message);
      this.kind = kind;
    }
  }

  const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

  function looksLikePng(bytes) {
    return bytes.length >= 8 && SIGNATURE.every((b, i) => bytes[i] === b);
  }

  // CRC-32 eight bytes at a time ("slicing by 8"): table k holds the CRC
  // of a byte followed by k zero bytes. Several times faster in JS than a
  // byte at a time, which mattered for multi-megabyte IDATs.
  const CRC_TABLES = (() => {
    const tables = new Uint32Array(256 * 8);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      tables[n] = c >>> 0;
    }
    for (let n = 0; n < 256; n++)
      for (let k = 1; k < 8; k++) tables[256 * k + n] = (tables[256 * (k - 1) + n] >>> 8) ^ tables[tables[256 * (k - 1) + n] & 0xff];
    return tables;
  })();

  function crc32(bytes, crc = 0) {
    const t = CRC_TABLES;
    crc = ~crc >>> 0;
    let i = 0;
    const end8 = bytes.length - (bytes.length & 7);
    for (; i < end8; i += 8) {
      const a = crc ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
      crc = t[1792 + (a & 0xff)] ^ t[1536 + ((a >>> 8) & 0xff)] ^ t[1280 + ((a >>> 16) & 0xff)] ^ t[1024 + (a >>> 24)] ^
            t[768 + bytes[i + 4]] ^ t[512 + bytes[i + 5]] ^ t[256 + bytes[i + 6]] ^ t[bytes[i + 7]];
    }
    for (; i < bytes.length; i++) crc = t[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    return ~crc >>> 0;
  }

  // Runs bytes through a (De)CompressionStream in one write and gathers the
  // output as it comes: far faster than a Blob's stream into a Response.
  // With `size`, the output goes straight into an array of that size and
  // anything past it is dropped; without, the chunks are returned as they
  // came, for a Blob to take without a copy.
  async function throughStream(bytes, transform, size) {
    const writer = transform.writable.getWriter();
    const written = Promise.all([writer.write(bytes), writer.close()]);
    written.catch(() => {}); // the reader sees the same failure
    const reader = transform.readable.getReader();
    const out = size === undefined ? [] : new Uint8Array(size);
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (size === undefined) out.push(value);
      else if (length < size) out.set(value.subarray(0, size - length), length);
      length += value.length;
    }
    await written;
    return { out, length };
  }

  // libdeflate's level for written PNGs, the tool's --compression fast: on a
  // dithered 1080p photograph in wasm it took 22 ms for 804 KB, where 6 took
  // 78 ms for 757 KB (the tool's default, 10 on all cores: 704 KB).
  const DEFLATE_LEVEL = 1;

  // zlib streams and the per-byte loops through the wasm module
  // (web/zlib_api.cpp, web/png_rows.cpp) rather than the browser's streams
  // and JS, which were the slowest parts of a picture in Chromium. Without a
  // codec, decodePng and encodePng use the streams and JS.
  function codecOf(core) {
    // Runs `work` on blocks of the module's memory of the sizes asked for,
    // freed after; `work` must copy out what it keeps, since HEAPU8 moves
    // when the memory grows.
    function withMemory(sizes, work) {
      const blocks = [];
      try {
        for (const size of sizes) {
          const at = core._malloc(size);
          if (!at) throw new PngError('too-large', 'out of memory');
          blocks.push(at);
        }
        return work(...blocks);
      } finally {
        for (const at of blocks) core._free(at);
      }
    }
    // Inflates the stream in `parts` into `size` bytes at `output`; false
    // when it holds more than that, for the streams to read.
    function inflateInto(parts, length, input, output, size) {
      let at = input;
      for (const part of parts) { core.HEAPU8.set(part, at); at += part.length; }
      const result = core._tessapint_inflate(input, length, output, size);
      if (result === 1) return false;
      if (result === 2) throw new PngError('broken', 'the image data is cut short');
      if (result === 4) throw new PngError('too-large', 'out of memory');
      if (result !== 0) throw new PngError('broken', 'the image data is damaged');
      return true;
    }
    return {
      inflate: (parts, length, size) => withMemory([length, size], (input, output) =>
        inflateInto(parts, length, input, output, size) ? core.HEAPU8.slice(output, output + size) : null),
      // 8-bit RGB or RGBA rows, not interlaced, to RGBA: a copy, or with
      // `resident` the address of a block of the module's memory that the
      // caller frees with release.
      decodeRgba: (parts, length, size, width, height, channels, resident) => {
        const rgba = core._malloc(width * height * 4);
        if (!rgba) throw new PngError('too-large', 'out of memory');
        let kept = false;
        try {
          const done = withMemory([length, size], (input, output) => {
            if (!inflateInto(parts, length, input, output, size)) return false;
            if (core._tessapint_unfilter(output, width * channels, height, channels))
              throw new PngError('broken', 'an invalid row filter');
            core._tessapint_rows_to_rgba(output, width, height, channels, rgba);
            return true;
          });
          if (!done) return null;
          if (resident) { kept = true; return rgba; }
          return new Uint8ClampedArray(core.HEAPU8.slice(rgba, rgba + width * height * 4).buffer);
        } finally {
          if (!kept) core._free(rgba);
        }
      },
      release: (at) => core._free(at),
      // As toIndexed.
      index: (rgba, width, height) =>
        withMemory([rgba.length, height * (width + 1), 256 * 4], (pixels, rows, entries) => {
          core.HEAPU8.set(rgba, pixels);
          const count = core._tessapint_index_rgba(pixels, width, height, rows, entries);
          if (!count) return null;
          const table = core.HEAPU8.slice(entries, entries + 4 * count);
          return { entries: Array.from({ length: count }, (_, i) => table.subarray(4 * i, 4 * i + 4)),
                   rows: core.HEAPU8.slice(rows, rows + height * (width + 1)) };
        }),
      deflate: (raw) => withMemory([raw.length], (input) => {
        core.HEAPU8.set(raw, input);
        return deflateAt(input, raw.length);
      }),
      // `rgba` placed in the module's memory, changed there by
      // `transform(at)` (the dither), then indexed and deflated where it
      // lies, so that the changed pixels never come back out:
      // { entries, idat } for 8-bit indices, else { rgba } (the changed
      // pixels), when they need more than 256 entries or few enough for a
      // smaller depth.
      // `rgba` may be the address of pixels in the module's memory, which
      // are copied there.
      transformIndexDeflate: (rgba, width, height, transform) =>
        withMemory([width * height * 4, height * (width + 1), 256 * 4], (pixels, rows, entries) => {
          const size = width * height * 4;
          if (typeof rgba === 'number') core.HEAPU8.copyWithin(pixels, rgba, rgba + size);
          else core.HEAPU8.set(rgba, pixels);
          transform(pixels);
          const count = core._tessapint_index_rgba(pixels, width, height, rows, entries);
          if (count <= 16) return { rgba: new Uint8ClampedArray(core.HEAPU8.slice(pixels, pixels + size).buffer) };
          const table = core.HEAPU8.slice(entries, entries + 4 * count);
          return { entries: Array.from({ length: count }, (_, i) => table.subarray(4 * i, 4 * i + 4)),
                   idat: deflateAt(rows, height * (width + 1)) };
        }),
    };
    // The zlib stream of `size` bytes at `input` in the module's memory.
    function deflateAt(input, size) {
      const capacity = core._tessapint_deflate_bound(size);
      return withMemory([capacity], (output) => {
        const length = core._tessapint_deflate(input, size, output, capacity, DEFLATE_LEVEL);
        if (!length) throw new PngError('too-large', 'out of memory');
        return core.HEAPU8.slice(output, output + length);
      });
    }
  }

  function checkSize(width, height) {
    if (width <= 0 || height <= 0) throw new PngError('broken', `the picture has no pixels (${width}x${height})`);
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS)
      throw new PngError('too-large', `${width}x${height}`);
  }

  // Channels of each colour type, and the bit depths it allows.
  const COLOUR_TYPES = {
    0: { channels: 1, depths: [1, 2, 4, 8, 16] },
    2: { channels: 3, depths: [8, 16] },
    3: { channels: 1, depths: [1, 2, 4, 8] },
    4: { channels: 2, depths: [8, 16] },
    6: { channels: 4, depths: [8, 16] },
  };

  function readChunks(bytes) {
    if (!looksLikePng(bytes)) throw new PngError('broken', 'not a PNG file');
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const chunks = [];
    let at = 8;
    for (;;) {
      if (at + 12 > bytes.length) throw new PngError('broken', 'the file is cut short');
      const length = view.getUint32(at);
      if (length > 0x7fffffff || at + 12 + length > bytes.length)
        throw new PngError('broken', 'the file is cut short');
      const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
      const data = bytes.subarray(at + 8, at + 8 + length);
      if (crc32(bytes.subarray(at + 4, at + 8 + length)) !== view.getUint32(at + 8 + length))
        throw new PngError('broken', `the ${type} chunk is damaged`);
      chunks.push({ type, data });
      at += 12 + length;
      if (type === 'IEND') return chunks;
    }
  }

  function parseHeader(chunks) {
    if (chunks[0].type !== 'IHDR' || chunks[0].data.length !== 13)
      throw new PngError('broken', 'no image header');
    const d = chunks[0].data;
    const view = new DataView(d.buffer, d.byteOffset, d.byteLength);
    const header = {
      width: view.getUint32(0),
      height: view.getUint32(4),
      depth: d[8],
      colourType: d[9],
      interlaced: d[12] === 1,
    };
    const type = COLOUR_TYPES[header.colourType];
    if (!type || !type.depths.includes(header.depth) || d[10] !== 0 || d[11] !== 0 || d[12] > 1)
      throw new PngError('broken', 'an invalid image header');
    header.channels = type.channels;
    checkSize(header.width, header.height);
    return header;
  }

  function paeth(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }

  // Undoes the filter of each row of one pass, in place; returns the offset
  // of the next pass's data.
  function unfilter(data, at, rowBytes, rows, bpp) {
    for (let y = 0; y < rows; y++) {
      const filter = data[at];
      const row = at + 1;
      const end = row + rowBytes;
      if (filter > 4) throw new PngError('broken', 'an invalid row filter');
      if (filter === 1) {
        for (let i = row + bpp; i < end; i++) data[i] = (data[i] + data[i - bpp]) & 0xff;
      } else if (y > 0 && filter === 2) {
        for (let i = row; i < end; i++) data[i] = (data[i] + data[i - rowBytes - 1]) & 0xff;
      } else if (filter === 3) {
        for (let i = row; i < end; i++) {
          const left = i - row >= bpp ? data[i - bpp] : 0;
          const above = y > 0 ? data[i - rowBytes - 1] : 0;
          data[i] = (data[i] + ((left + above) >> 1)) & 0xff;
        }
      } else if (filter === 4) {
        for (let i = row; i < end; i++) {
          const first = i - row < bpp;
          const left = first ? 0 : data[i - bpp];
          const above = y > 0 ? data[i - rowBytes - 1] : 0;
          const aboveLeft = y > 0 && !first ? data[i - rowBytes - 1 - bpp] : 0;
          data[i] = (data[i] + paeth(left, above, aboveLeft)) & 0xff;
        }
      }
      at = end;
    }
    return at;
  }

  const to8 = (v) => Math.floor((v * 255 + 32767) / 65535);

  // Sample `index` of a row that starts at `row`.
  function sample(data, row, index, depth) {
    if (depth === 8) return data[row + index];
    if (depth === 16) return (data[row + 2 * index] << 8) | data[row + 2 * index + 1];
    const bit = index * depth;
    return (data[row + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
  }

  // Writes one row of one pass into `rgba`: pixel i goes to column
  // x0 + i * dx of image row `y`.
  function convertRow(h, palette, trns, data, row, count, rgba, y, x0, dx) {
    const { depth, colourType } = h;
    let out = (y * h.width + x0) * 4;
    const step = dx * 4;
    // The common forms first, without a call per sample.
    if (depth === 8 && colourType === 6) {
      for (let i = 0, s = row; i < count; i++, s += 4, out += step) {
        rgba[out] = data[s]; rgba[out + 1] = data[s + 1]; rgba[out + 2] = data[s + 2]; rgba[out + 3] = data[s + 3];
      }
      return;
    }
    if (depth === 8 && colourType === 2 && !trns) {
      for (let i = 0, s = row; i < count; i++, s += 3, out += step) {
        rgba[out] = data[s]; rgba[out + 1] = data[s + 1]; rgba[out + 2] = data[s + 2]; rgba[out + 3] = 255;
      }
      return;
    }
    const eight = depth === 16 ? to8 : depth === 8 ? (v) => v : (v) => (v * 255) / ((1 << depth) - 1);
    for (let i = 0; i < count; i++, out += step) {
      let r, g, b, a = 255;
      if (colourType === 0) {
        const v = sample(data, row, i, depth);
        r = g = b = eight(v);
        if (trns && v === trns[0]) a = 0;
      } else if (colourType === 2) {
        const vr = sample(data, row, 3 * i, depth);
        const vg = sample(data, row, 3 * i + 1, depth);
        const vb = sample(data, row, 3 * i + 2, depth);
        r = eight(vr); g = eight(vg); b = eight(vb);
        if (trns && vr === trns[0] && vg === trns[1] && vb === trns[2]) a = 0;
      } else if (colourType === 3) {
        const v = sample(data, row, i, depth);
        if (v * 3 >= palette.length) throw new PngError('broken', 'a colour index outside the palette');
        r = palette[3 * v]; g = palette[3 * v + 1]; b = palette[3 * v + 2];
        if (trns && v < trns.length) a = trns[v];
      } else if (colourType === 4) {
        r = g = b = eight(sample(data, row, 2 * i, depth));
        a = eight(sample(data, row, 2 * i + 1, depth));
      } else {
        r = eight(sample(data, row, 4 * i, depth));
        g = eight(sample(data, row, 4 * i + 1, depth));
        b = eight(sample(data, row, 4 * i + 2, depth));
        a = eight(sample(data, row, 4 * i + 3, depth));
      }
      rgba[out] = r; rgba[out + 1] = g; rgba[out + 2] = b; rgba[out + 3] = a;
    }
  }

  // The tRNS chunk as the samples it names: one grey or one RGB key
  // (samples at the image's depth), or an alpha for each palette entry.
  function transparency(h, data) {
    if (!data) return null;
    const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    if (h.colourType === 0 && data.length === 2) return [view.getUint16(0)];
    if (h.colourType === 2 && data.length === 6)
      return [view.getUint16(0), view.getUint16(2), view.getUint16(4)];
    if (h.colourType === 3) return data;
    throw new PngError('broken', 'an invalid tRNS chunk');
  }

  // One stream over the whole of the image data, which is one zlib stream
  // however the file splits it into chunks.
  async function inflateWithStreams(idat, idatLength, needed) {
    let whole = idat[0];
    if (idat.length > 1) {
      whole = new Uint8Array(idatLength);
      let at = 0;
      for (const part of idat) { whole.set(part, at); at += part.length; }
    }
    let data, length;
    try {
      ({ out: data, length } = await throughStream(whole, new DecompressionStream('deflate'), needed));
    } catch (error) {
      throw new PngError('broken', 'the image data is damaged');
    }
    if (length < needed) throw new PngError('broken', 'the image data is cut short');
    return data;
  }

  const ADAM7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

  // { width, height, hasAlpha, rgba } from the bytes of a PNG file. With
  // `resident`, the common pictures' pixels stay in the module's memory:
  // `at` (their address, for codec.release) in place of `rgba`, which
  // spares a copy of the picture and, for a large one, the fresh memory it
  // would take.
  async function decodePng(bytes, codec, resident = false) {
    const chunks = readChunks(bytes);
    const h = parseHeader(chunks);
    let palette = null, trnsData = null;
    let idatLength = 0;
    const idat = [];
    for (const chunk of chunks) {
      if (chunk.type === 'PLTE') palette = chunk.data;
      else if (chunk.type === 'tRNS') trnsData = chunk.data;
      else if (chunk.type === 'IDAT') { idat.push(chunk.data); idatLength += chunk.data.length; }
    }
    if (h.colourType === 3 && !palette) throw new PngError('broken', 'a palette image without a palette');
    if (idat.length === 0) throw new PngError('broken', 'no image data');
    const trns = transparency(h, trnsData);
    const bitsPerPixel = h.channels * h.depth;
    const bpp = Math.max(1, bitsPerPixel >> 3);
    const passes = h.interlaced ? ADAM7 : [[0, 0, 1, 1]];
    // The data each pass needs, checked before any is read.
    let needed = 0;
    const sizes = passes.map(([x0, y0, dx, dy]) => {
      const columns = Math.ceil((h.width - x0) / dx);
      const rows = Math.ceil((h.height - y0) / dy);
      const rowBytes = Math.ceil((columns * bitsPerPixel) / 8);
      if (columns > 0 && rows > 0) needed += rows * (rowBytes + 1);
      return { columns, rows, rowBytes };
    });
    const hasAlpha = trnsData !== null || h.colourType === 4 || h.colourType === 6;
    // The common pictures, start to end in wasm.
    if (codec && !h.interlaced && h.depth === 8 && (h.colourType === 6 || (h.colourType === 2 && !trns))) {
      const rgba = codec.decodeRgba(idat, idatLength, needed, h.width, h.height, h.channels, resident);
      if (rgba !== null) return { width: h.width, height: h.height, hasAlpha, [resident ? 'at' : 'rgba']: rgba };
    }
    let data = codec ? codec.inflate(idat, idatLength, needed) : null;
    if (!data) data = await inflateWithStreams(idat, idatLength, needed);
    const rgba = new Uint8ClampedArray(h.width * h.height * 4);
    let at = 0;
    passes.forEach(([x0, y0, dx, dy], p) => {
      const { columns, rows, rowBytes } = sizes[p];
      if (columns <= 0 || rows <= 0) return;
      const start = at;
      at = unfilter(data, at, rowBytes, rows, bpp);
      for (let r = 0; r < rows; r++)
        convertRow(h, palette, trns, data, start + r * (rowBytes + 1) + 1, columns, rgba, y0 + r * dy, x0, dx);
    });
    return { width: h.width, height: h.height, hasAlpha, rgba };
  }

  function chunk(type, data) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
  }

  // A chunk whose data is in several pieces, as parts for a Blob, so that
  // the pieces are never copied into one.
  function chunkParts(type, pieces, length) {
    const head = new Uint8Array(8);
    new DataView(head.buffer).setUint32(0, length);
    for (let i = 0; i < 4; i++) head[4 + i] = type.charCodeAt(i);
    let crc = crc32(head.subarray(4));
    for (const piece of pieces) crc = crc32(piece, crc);
    const tail = new Uint8Array(4);
    new DataView(tail.buffer).setUint32(0, crc);
    return [head, ...pieces, tail];
  }

  function header(width, height, depth, colourType) {
    const d = new Uint8Array(13);
    const view = new DataView(d.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    d[8] = depth;
    d[9] = colourType;
    return chunk('IHDR', d);
  }

  // The pixels' (colour, alpha) entries in order of first appearance and
  // rows of an index for each pixel, each after a filter byte (0), or null
  // when there are more than 256. A small open-addressed table: a Map costs
  // several times more per pixel. (png_rows.cpp's tessapint_index_rgba is
  // the same in wasm.)
  function toIndexed(rgba, width) {
    const words = new Uint32Array(rgba.buffer, rgba.byteOffset, rgba.byteLength >> 2);
    const rows = new Uint8Array(words.length + words.length / width);
    const SLOTS = 1024;
    const keys = new Uint32Array(SLOTS);
    const values = new Int16Array(SLOTS).fill(-1);
    const entries = [];
    let lastWord = 0, lastEntry = -1;
    for (let i = 0; i < words.length; i++) {
      const word = words[i];
      if (word !== lastWord || lastEntry < 0) {
        let slot = Math.imul(word, 0x9e3779b1) >>> 22;
        while (values[slot] >= 0 && keys[slot] !== word) slot = (slot + 1) & (SLOTS - 1);
        if (values[slot] < 0) {
          if (entries.length === 256) return null;
          keys[slot] = word;
          values[slot] = entries.length;
          entries.push(i);
        }
        lastWord = word;
        lastEntry = values[slot];
      }
      rows[i + Math.floor(i / width) + 1] = lastEntry;
    }
    return { entries: entries.map((i) => rgba.subarray(4 * i, 4 * i + 4)), rows };
  }

  // Encodes 8-bit RGBA as a palette PNG (the smallest depth that holds the
  // entries, tRNS up to the last entry that is not opaque) when its (colour,
  // alpha) pairs fit 256 entries, as a dithered picture's do; otherwise as
  // 8-bit RGB, or RGBA when any pixel is not opaque. Returns the file's bytes.
  // With `transform`, a function of the pixels' address in the module's
  // memory (codec's transformIndexDeflate), the pixels written are `rgba`
  // (or those at the address `rgba` in the module's memory) as changed by it.
  async function encodePng(width, height, rgba, codec, transform) {
    if (transform) {
      if (!codec) throw new Error('encodePng: a transform needs the codec');
      const done = codec.transformIndexDeflate(rgba, width, height, transform);
      if (done.idat) return assemble(width, height, 8, 3, paletteChunks(done.entries), [done.idat]);
      rgba = done.rgba;
    }
    let opaque = true;
    for (let i = 3; i < rgba.length; i += 4) if (rgba[i] !== 255) { opaque = false; break; }
    const indexed = codec ? codec.index(rgba, width, height) : toIndexed(rgba, width);
    let colourType, depth = 8, raw, parts = [];
    if (indexed) {
      const count = indexed.entries.length;
      depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
      colourType = 3;
      const rowBytes = Math.ceil((width * depth) / 8);
      raw = depth === 8 ? indexed.rows : new Uint8Array(height * (rowBytes + 1));
      const perByte = 8 / depth;
      for (let y = 0; y < height && depth < 8; y++) {
        const row = y * (rowBytes + 1) + 1;
        const indices = indexed.rows.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
        for (let x = 0; x < width; x++)
          raw[row + Math.floor(x / perByte)] |= indices[x] << (8 - depth * ((x % perByte) + 1));
      }
      parts = paletteChunks(indexed.entries);
    } else {
      const channels = opaque ? 3 : 4;
      colourType = opaque ? 2 : 6;
      const rowBytes = width * channels;
      raw = new Uint8Array(height * (rowBytes + 1));
      for (let y = 0, p = 0; y < height; y++) {
        let at = y * (rowBytes + 1) + 1;
        for (let x = 0; x < width; x++, p += 4) {
          raw[at++] = rgba[p]; raw[at++] = rgba[p + 1]; raw[at++] = rgba[p + 2];
          if (channels === 4) raw[at++] = rgba[p + 3];
        }
      }
    }
    const { out: compressed } = codec
      ? { out: [codec.deflate(raw)] }
      : await throughStream(raw, new CompressionStream('deflate'));
    return assemble(width, height, depth, colourType, parts, compressed);
  }

  // PLTE and, up to the last entry that is not opaque, tRNS.
  function paletteChunks(entries) {
    const plte = new Uint8Array(entries.length * 3);
    entries.forEach((e, i) => plte.set(e.subarray(0, 3), 3 * i));
    const parts = [chunk('PLTE', plte)];
    let lastTranslucent = -1;
    entries.forEach((e, i) => { if (e[3] !== 255) lastTranslucent = i; });
    if (lastTranslucent >= 0)
      parts.push(chunk('tRNS', Uint8Array.from(entries.slice(0, lastTranslucent + 1), (e) => e[3])));
    return parts;
  }

  // The file as a Blob: the chunks in `parts` go between IHDR and the image
  // data, whose zlib stream is in the pieces `compressed`.
  function assemble(width, height, depth, colourType, parts, compressed) {
    const length = compressed.reduce((sum, piece) => sum + piece.length, 0);
    return new Blob([
      Uint8Array.from(SIGNATURE), header(width, height, depth, colourType), ...parts,
      ...chunkParts('IDAT', compressed, length), chunk('IEND', new Uint8Array(0)),
    ], { type: 'image/png' });
  }

  // A picture written and read back through every common path, so that a
  // page's first real picture finds this code already compiled: V8 runs a
  // function's first calls unoptimised (JS, and wasm in its baseline
  // compiler, which a call already running never leaves), which cost a cold
  // page tens of milliseconds a megabyte. `transform`, if given, is the
  // worker's (the dither) and is run too. The PNG read back has smooth rows
  // under every filter type, so that inflating and unfiltering do real work.
  async function warmUp(codec, transform) {
    const width = 512, height = 256;
    const rgba = new Uint8ClampedArray(width * height * 4);
    for (let i = 0; i < rgba.length; i++) rgba[i] = ((i >> 2) % width + (i >> 11) + (i & 3) * 40 + (Math.imul(i, 0x9e3779b1) >>> 29)) & 0xff;
    await decodePng(new Uint8Array(await (await encodePng(width, height, rgba, codec)).arrayBuffer()), codec);
    for (const channels of [3, 4]) {
      const rowBytes = width * channels;
      const raw = new Uint8Array(height * (rowBytes + 1));
      for (let y = 0; y < height; y++) {
        raw[y * (rowBytes + 1)] = y % 5;
        raw.set(rgba.subarray(y * rowBytes, (y + 1) * rowBytes), y * (rowBytes + 1) + 1);
      }
      const compressed = codec ? [codec.deflate(raw)] : (await throughStream(raw, new CompressionStream('deflate'))).out;
      const file = assemble(width, height, 8, channels === 3 ? 2 : 6, [], compressed);
      await decodePng(new Uint8Array(await file.arrayBuffer()), codec);
    }
    for (let i = 0; i < rgba.length; i++) rgba[i] &= 0xc0;
    const light = await encodePng(width, height, rgba, codec, transform && ((at) => transform(at, width, height, 1)));
    crc32(new Uint8Array(await light.arrayBuffer()));
    if (transform) await encodePng(width, height, rgba, codec, (at) => transform(at, width, height, 0));
  }

  const api = { decodePng, warmUp, encodePng, codecOf, crc32, looksLikePng, checkSize, PngError, MAX_SIDE, MAX_PIXELS };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.TessapintPng = api;
})(typeof self !== 'undefined' ? self : globalThis);
