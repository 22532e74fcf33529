// The page: takes pictures in (chosen, dropped or pasted), has the worker
// dither them with the two options, shows each before and after, and offers
// each result as a PNG to download. Nothing leaves the machine.

const TEXT = {
  en: {
    intro: 'Reduces pictures to the 216-colour palette with serpentine error diffusion, exactly as the ' +
           'Tessapint filter does. Everything happens on this machine: nothing is uploaded.',
    choose: 'Choose pictures, or drop or paste them on this page:',
    light: 'Use the light filter',
    'left-half': 'Do not filter the right half',
    'download-all': 'Download all',
    'download-zip': 'Download all as one zip',
    split: 'Before | after',
    zoom: 'Zoom',
    fit: 'Fit',
    remove: 'Remove',
    working: 'Dithering…',
    done: (w, h, { read, dither, write }) =>
      `${w} × ${h}: read in ${Math.round(read)} ms, dithered in ${Math.round(dither)} ms, written in ${Math.round(write)} ms.`,
    download: (name) => `Download ${name}`,
    'not-image': (name) => `${name}: this file is not a picture this browser can read.`,
    broken: (name, detail) => `${name}: the picture is damaged (${detail}).`,
    'too-large': (name, detail) =>
      `${name}: the picture is too large (${detail}): at most 16384 pixels a side and 33,554,432 pixels in all.`,
    unsupported: (name, format) => `${name}: ${format} pictures cannot be read here; convert it to PNG or JPEG first.`,
    animated: (name) => `${name}: an animated picture, which this page does not take as a still.`,
  },
  ja: {
    intro: '画像を216色のパレットに減色し、蛇行走査の誤差拡散でなじませます。Tessapintフィルタと同じ結果です。' +
           '処理はすべてこのコンピュータの中で行われ、何も送信されません。',
    choose: '画像を選ぶか、このページにドロップまたは貼り付けてください：',
    light: '軽いフィルタを使う',
    'left-half': '右半分にはフィルタをかけない',
    'download-all': 'すべてダウンロード',
    'download-zip': 'すべてをZIPでダウンロード',
    split: '処理前｜処理後',
    zoom: '拡大',
    fit: '全体',
    remove: '削除',
    working: '処理中…',
    done: (w, h, { read, dither, write }) =>
      `${w} × ${h}：読み込み ${Math.round(read)} ミリ秒、減色 ${Math.round(dither)} ミリ秒、書き出し ${Math.round(write)} ミリ秒。`,
    download: (name) => `${name} をダウンロード`,
    'not-image': (name) => `${name}：このブラウザで読める画像ではありません。`,
    broken: (name, detail) => `${name}：画像が壊れています（${detail}）。`,
    'too-large': (name, detail) =>
      `${name}：画像が大きすぎます（${detail}）。一辺16384ピクセル、合計33,554,432ピクセルまでです。`,
    unsupported: (name, format) => `${name}：${format}の画像はここでは読めません。PNGかJPEGに変換してください。`,
    animated: (name) => `${name}：動く画像は静止画としては扱えません。`,
  },
};

const language = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
const lang = language.toLowerCase().startsWith('ja') ? 'ja' : 'en';
const text = TEXT[lang];
document.documentElement.lang = lang;

function translate(root) {
  for (const element of root.querySelectorAll('[data-text]')) element.textContent = text[element.dataset.text];
}
translate(document);

// The single-file page carries the worker's source in the page itself.
function startWorker() {
  const inline = document.getElementById('worker-source');
  if (!inline) return new Worker('worker.js');
  const url = URL.createObjectURL(new Blob([inline.textContent], { type: 'text/javascript' }));
  return new Worker(url);
}
const worker = startWorker();

const input = document.getElementById('files');
const light = document.getElementById('light');
const leftHalf = document.getElementById('left-half');
const downloadAll = document.getElementById('download-all');
const results = document.getElementById('results');
const template = document.getElementById('result-template');
const dropZone = document.getElementById('drop-zone');

// Open pictures by id: { file, element, version, before, after }.
const pictures = new Map();
let nextId = 1;

const stem = (name) => (name.lastIndexOf('.') > 0 ? name.slice(0, name.lastIndexOf('.')) : name);

// The tool's naming in a batch: the input's name with .png for its
// extension, or with .png after it where two inputs share a stem.
function outputName(picture) {
  const own = stem(picture.file.name);
  let sharing = 0;
  for (const other of pictures.values()) if (stem(other.file.name) === own) sharing++;
  return (sharing > 1 ? picture.file.name : own) + '.png';
}

function options() {
  return { light: light.checked, leftHalf: leftHalf.checked };
}

function setStatus(picture, message, isError) {
  const status = picture.element.querySelector('.status');
  status.textContent = message;
  status.classList.toggle('error', isError);
  status.setAttribute('role', isError ? 'alert' : 'status');
}

function dropLink(picture) {
  const link = picture.element.querySelector('a[download]');
  if (link) link.remove();
  if (picture.after) URL.revokeObjectURL(picture.after);
  picture.after = null;
  picture.png = null;
}

function updateDownloadAll() {
  downloadAll.disabled = !results.querySelector('a[download]');
  updateZipLink();
}

// Once every picture is done, the results as one zip, in the order shown.
function updateZipLink() {
  const old = document.getElementById('download-zip');
  if (old) {
    URL.revokeObjectURL(old.href);
    old.remove();
  }
  const all = [...pictures.values()];
  const done = all.filter((p) => p.png);
  if (!done.length || all.some((p) => p.pending || (p.png && p.crc === undefined))) return;
  const link = document.createElement('a');
  link.id = 'download-zip';
  link.download = 'tessapint.zip';
  link.href = URL.createObjectURL(TessapintZip.zip(done.map((p) => ({ name: outputName(p), blob: p.png, crc: p.crc }))));
  link.textContent = text['download-zip'];
  downloadAll.after(link);
}

// Asks the worker for the picture with the current options; an answer for
// older options is ignored.
function request(picture, type) {
  picture.version++;
  picture.pending = true;
  dropLink(picture);
  updateDownloadAll();
  setStatus(picture, text.working, false);
  const { light: l, leftHalf: h } = options();
  picture.options = { light: l, leftHalf: h };
  const message = { type, id: picture.id, version: picture.version, light: l, leftHalf: h };
  if (type === 'open') message.file = picture.file;
  worker.postMessage(message);
}

function refreshNames() {
  for (const picture of pictures.values()) {
    const link = picture.element.querySelector('a[download]');
    if (link) {
      link.download = outputName(picture);
      link.textContent = text.download(link.download);
    }
  }
}

function addFiles(files) {
  for (const file of files) {
    if (TessapintVideo.isVideo(file)) {
      TessapintVideo.add(file, { results, startWorker, ...options() });
      continue;
    }
    const element = template.content.firstElementChild.cloneNode(true);
    translate(element);
    const picture = { id: nextId++, file, element, version: 0, before: URL.createObjectURL(file), after: null };
    pictures.set(picture.id, picture);
    element.querySelector('.name').textContent = file.name;
    const beforeImage = element.querySelector('.before');
    const afterImage = element.querySelector('.after');
    beforeImage.src = picture.before;
    const split = element.querySelector('.split');
    const showSplit = () => { afterImage.style.clipPath = `inset(0 0 0 ${split.value}%)`; };
    split.addEventListener('input', showSplit);
    showSplit();
    const zoom = element.querySelector('.zoom');
    // Whole pixels at every zoom; "fit" is the largest whole zoom that fits
    // the page's width, or the picture scaled down where even 1x is wider.
    const showZoom = () => {
      if (!picture.width || !element.isConnected) return;
      const room = element.querySelector('.viewport').clientWidth || picture.width;
      const fit = zoom.value === '0';
      const factor = Number(zoom.value) || Math.max(1, Math.floor(room / picture.width));
      const width = fit ? Math.min(picture.width * factor, room) : picture.width * factor;
      beforeImage.style.width = `${width}px`;
    };
    window.addEventListener('resize', () => { if (zoom.value === '0') showZoom(); });
    zoom.addEventListener('change', showZoom);
    picture.showZoom = showZoom;
    showZoom();
    element.querySelector('.remove').addEventListener('click', () => {
      worker.postMessage({ type: 'close', id: picture.id });
      dropLink(picture);
      URL.revokeObjectURL(picture.before);
      pictures.delete(picture.id);
      element.remove();
      refreshNames();
      updateDownloadAll();
      input.focus();
    });
    results.append(element);
    request(picture, 'open');
  }
  refreshNames();
}

worker.onmessage = (event) => {
  if (event.data.type === 'ready') {
    document.documentElement.dataset.ready = '1';
    return;
  }
  const { id, version, png, crc, width, height, ms, kind, error } = event.data;
  const picture = pictures.get(id);
  if (!picture || version !== picture.version) return;
  const element = picture.element;
  picture.pending = false;
  if (kind) {
    picture.failed = true;
    updateDownloadAll();
    setStatus(picture, text[kind](picture.file.name, error), true);
    element.querySelector('.viewport').hidden = true;
    element.querySelector('.view-controls').hidden = false;
    return;
  }
  picture.width = width;
  picture.height = height;
  picture.after = URL.createObjectURL(png);
  picture.png = png;
  picture.crc = crc;
  element.querySelector('.after').src = picture.after;
  element.querySelector('.view-controls').hidden = false;
  picture.showZoom();
  setStatus(picture, text.done(width, height, ms), false);
  const link = document.createElement('a');
  link.href = picture.after;
  link.download = outputName(picture);
  link.textContent = text.download(link.download);
  link.dataset.light = picture.options.light ? '1' : '0';
  link.dataset.leftHalf = picture.options.leftHalf ? '1' : '0';
  element.querySelector('.status').after(link);
  updateDownloadAll();
};

worker.onerror = (event) => {
  for (const picture of pictures.values()) setStatus(picture, String(event.message), true);
};

input.addEventListener('change', () => {
  addFiles(input.files);
  input.value = '';
});
for (const box of [light, leftHalf])
  box.addEventListener('change', () => { for (const picture of pictures.values()) if (!picture.failed) request(picture, 'dither'); });

downloadAll.addEventListener('click', () => {
  for (const link of results.querySelectorAll('a[download]')) link.click();
});

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('dragging');
});
document.addEventListener('dragleave', () => dropZone.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  addFiles(event.dataTransfer.files);
});
document.addEventListener('paste', (event) => {
  if (event.clipboardData && event.clipboardData.files.length) addFiles(event.clipboardData.files);
});
