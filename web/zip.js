// Many results as one zip file, written in the page: each file stored as it
// is (PNGs are compressed already), so the zip is its headers around the
// files' own Blobs and nothing is copied. The CRC-32 of each file comes with
// it, from the worker.
(function (root) {
  'use strict';

  // A name as a zip entry's: two results may share a name (the same file
  // name dropped from two folders), so later ones get " (2)", " (3)"...
  function uniqueNames(names) {
    const seen = new Set();
    return names.map((name) => {
      let unique = name;
      const dot = name.lastIndexOf('.') > 0 ? name.lastIndexOf('.') : name.length;
      for (let n = 2; seen.has(unique); n++) unique = `${name.slice(0, dot)} (${n})${name.slice(dot)}`;
      seen.add(unique);
      return unique;
    });
  }

  // MS-DOS time and date, as zip stores them.
  function dosTime(date) {
    const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
    const day = ((Math.max(1980, date.getFullYear()) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
    return { time, day };
  }

  // files: [{ name, blob, crc }] to a Blob of the zip (store method, names
  // in UTF-8). Sizes past the plain format's 4 GiB or 65,535 files throw.
  function zip(files, date = new Date()) {
    const encoder = new TextEncoder();
    const { time, day } = dosTime(date);
    const names = uniqueNames(files.map((f) => f.name)).map((n) => encoder.encode(n));
    if (files.length > 0xffff) throw new RangeError('too many files for one zip');
    const parts = [], central = [];
    let offset = 0;
    files.forEach((file, i) => {
      const name = names[i];
      // The fields a local header and a central directory entry share,
      // from "version needed" to the extra field's length.
      const common = new DataView(new ArrayBuffer(26));
      common.setUint16(0, 20, true); // version 2.0
      common.setUint16(2, 0x0800, true); // names in UTF-8
      common.setUint16(4, 0, true); // stored
      common.setUint16(6, time, true);
      common.setUint16(8, day, true);
      common.setUint32(10, file.crc >>> 0, true);
      common.setUint32(14, file.blob.size, true);
      common.setUint32(18, file.blob.size, true);
      common.setUint16(22, name.length, true);
      const local = new Uint8Array(30 + name.length);
      new DataView(local.buffer).setUint32(0, 0x04034b50, true);
      local.set(new Uint8Array(common.buffer), 4);
      local.set(name, 30);
      const entry = new Uint8Array(46 + name.length);
      const view = new DataView(entry.buffer);
      view.setUint32(0, 0x02014b50, true);
      view.setUint16(4, 20, true); // made by version 2.0
      entry.set(new Uint8Array(common.buffer), 6);
      view.setUint32(42, offset, true);
      entry.set(name, 46);
      parts.push(local, file.blob);
      central.push(entry);
      offset += local.length + file.blob.size;
      if (offset > 0xffffffff) throw new RangeError('too large for one zip');
    });
    const centralSize = central.reduce((sum, e) => sum + e.length, 0);
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, files.length, true);
    end.setUint16(10, files.length, true);
    end.setUint32(12, centralSize, true);
    end.setUint32(16, offset, true);
    return new Blob([...parts, ...central, end], { type: 'application/zip' });
  }

  const TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  // The CRC-32 of a Blob, read a slice at a time so that the page answers
  // between slices even for a GIF of hundreds of megabytes.
  async function crc32(blob, slice = 1 << 20) {
    let crc = 0xffffffff;
    for (let at = 0; at < blob.size; at += slice) {
      const bytes = new Uint8Array(await blob.slice(at, at + slice).arrayBuffer());
      for (let i = 0; i < bytes.length; i++) crc = TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    }
    return (crc ^ 0xffffffff) >>> 0;
  }

  const api = { zip, uniqueNames, crc32 };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.TessapintZip = api;
})(typeof self !== 'undefined' ? self : globalThis);
