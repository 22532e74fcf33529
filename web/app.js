// The page: takes pictures and videos in (chosen, dropped or pasted), has
// the workers dither them with the options, shows each before and after,
// and offers each result to download. Nothing leaves the machine.

const TEXT = {
  en: {
    intro: 'Reduces pictures and videos to the 216-colour palette with serpentine error diffusion, exactly as ' +
           'the Tessapint filter does: a picture becomes a PNG, a video or an animated GIF becomes an animated ' +
           'GIF. Everything happens on this machine: nothing is uploaded.',
    choose: 'Choose pictures or videos, or drop or paste them on this page:',
    light: 'Use the light filter',
    'left-half': 'Do not filter the right half',
    'picture-size': 'Pictures:',
    'picture-width': 'Width in pixels:',
    'picture-height': 'Height in pixels:',
    'own-width': 'the picture’s own',
    'own-height': 'the picture’s own',
    'picture-size-hint': 'Empty: the picture’s own size. Give only one and the other keeps the picture’s shape.',
    'bad-width': 'The width must be a whole number of pixels from 1 to 16384.',
    'bad-height': 'The height must be a whole number of pixels from 1 to 16384.',
    'download-all': 'Download all',
    'download-zip': 'Download all as one zip',
    split: 'Before | after',
    'split-for': (name) => `Before | after for ${name}`,
    'split-value': (value) => `${value} %`,
    zoom: 'Zoom',
    'zoom-for': (name) => `Zoom for ${name}`,
    fit: 'Fit (preview)',
    'preview-note': 'Preview, shrunk to fit: it does not show the real dither pattern. Choose 1× to see that.',
    remove: 'Remove',
    'remove-for': (name) => `Remove ${name}`,
    before: (name) => `${name}, before`,
    after: (name) => `${name}, after: dithered`,
    working: 'Dithering…',
    done: (w, h, [read, dither, write]) =>
      `${w} × ${h}: read in ${Math.round(read)} ms, dithered in ${Math.round(dither)} ms, written in ` +
      `${Math.round(write)} ms (this picture’s own work, not the time it waited behind others).`,
    download: (name) => `Download ${name}`,
    'not-image': (name) => `${name}: this file is not a picture this browser can read.`,
    broken: (name, detail) => `${name}: the picture is damaged: ${detail}`,
    'too-large': (name, detail) =>
      `${name}: the picture is too large (${detail}): at most 16384 pixels a side and 33,554,432 pixels in all.`,
    unsupported: (name, format) => format === 'HEIC'
      ? `${name}: this page cannot read HEIC pictures. Convert it to JPEG or PNG first.`
      : format === 'TIFF'
        ? `${name}: this page cannot read TIFF pictures. Convert it to PNG first, or use the command-line tool, which reads TIFF.`
        : `${name}: this page cannot read ${format} pictures. Convert it to PNG first.`,
    animated: (name) => `${name}: this picture is animated, and the page makes animated GIFs only from videos ` +
                        'and from GIFs whose frames this browser can read. The command-line tool can make one of it.',
    'footer-before': 'Videos are read with ',
    'footer-after': ' (MPL-2.0).',
  },
  ja: {
    intro: '画像と動画を216色のパレットに減色し、蛇行走査の誤差拡散でなじませます。Tessapintフィルタと同じ結果です。' +
           '画像はPNGに、動画とアニメーションGIFはアニメーションGIFになります。' +
           '処理はすべてこのコンピュータの中で行われ、何も送信されません。',
    choose: '画像か動画を選ぶか、このページにドロップまたは貼り付けてください：',
    light: '軽いフィルタを使う',
    'left-half': '右半分にはフィルタをかけない',
    'picture-size': '画像：',
    'picture-width': '幅（ピクセル）：',
    'picture-height': '高さ（ピクセル）：',
    'own-width': '画像のまま',
    'own-height': '画像のまま',
    'picture-size-hint': '空欄なら画像のままの大きさです。片方だけ指定すると、もう片方は縦横比を保ちます。',
    'bad-width': '幅は 1 から 16384 までの整数にしてください。',
    'bad-height': '高さは 1 から 16384 までの整数にしてください。',
    'download-all': 'すべてダウンロード',
    'download-zip': 'すべてをZIPでダウンロード',
    split: '処理前｜処理後',
    'split-for': (name) => `${name} の処理前｜処理後`,
    'split-value': (value) => `${value} %`,
    zoom: '拡大',
    'zoom-for': (name) => `${name} の拡大`,
    fit: '全体（プレビュー）',
    'preview-note': '全体が入るよう縮小したプレビューです。実際のディザパターンとは異なります。1× で実際の模様を確認できます。',
    remove: '削除',
    'remove-for': (name) => `${name} を削除`,
    before: (name) => `${name}（処理前）`,
    after: (name) => `${name}（処理後、減色済み）`,
    working: '処理中…',
    done: (w, h, [read, dither, write]) =>
      `${w} × ${h}：読み込み ${Math.round(read)} ミリ秒、減色 ${Math.round(dither)} ミリ秒、` +
      `書き出し ${Math.round(write)} ミリ秒（この画像自体の処理時間で、ほかの画像を待った時間は含みません）。`,
    download: (name) => `${name} をダウンロード`,
    'not-image': (name) => `${name}：このブラウザで読める画像ではありません。`,
    broken: (name, detail) => `${name}：画像が壊れています：${detail}`,
    'too-large': (name, detail) =>
      `${name}：画像が大きすぎます（${detail}）。一辺16384ピクセル、合計33,554,432ピクセルまでです。`,
    unsupported: (name, format) => format === 'HEIC'
      ? `${name}：このページはHEIC画像を読めません。先にJPEGかPNGに変換してください。`
      : format === 'TIFF'
        ? `${name}：このページはTIFF画像を読めません。先にPNGに変換するか、TIFFを読めるコマンドラインツールを使ってください。`
        : `${name}：このページは${format}画像を読めません。先にPNGに変換してください。`,
    animated: (name) => `${name}：アニメーション画像です。このページがアニメーションGIFを作れるのは、動画と、` +
                        'このブラウザでフレームを読めるGIFからだけです。コマンドラインツールなら作れます。',
    'footer-before': '動画の読み込みには ',
    'footer-after': '（MPL-2.0）を使っています。',
  },
};

const language = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
const lang = language.toLowerCase().startsWith('ja') ? 'ja' : 'en';
const text = TEXT[lang];
document.documentElement.lang = lang;

function translate(root) {
  for (const element of root.querySelectorAll('[data-text]')) element.textContent = text[element.dataset.text];
  for (const element of root.querySelectorAll('[data-placeholder]'))
    element.placeholder = text[element.dataset.placeholder];
}
translate(document);

// The single-file page carries the worker's source in the page itself, after
// the wasm module's, which the video worker shares.
let inlineWorkerUrl = null;
function startWorker() {
  const inline = document.getElementById('worker-source');
  if (!inline) return new Worker('worker.js');
  inlineWorkerUrl ??= URL.createObjectURL(new Blob(
    [document.getElementById('core-source').textContent, '\n', inline.textContent], { type: 'text/javascript' }));
  return new Worker(inlineWorkerUrl);
}
const worker = startWorker();

const input = document.getElementById('files');
const light = document.getElementById('light');
const leftHalf = document.getElementById('left-half');
const pictureWidth = document.getElementById('picture-width');
const pictureHeight = document.getElementById('picture-height');
const sizeError = document.getElementById('picture-size-error');
const downloadAll = document.getElementById('download-all');
const results = document.getElementById('results');
const template = document.getElementById('result-template');
const dropZone = document.getElementById('drop-zone');

// Open pictures by id: { id, file, element, view, version, opened, failed,
// options }; the element's data-state says whether one is working.
const pictures = new Map();
let nextId = 1;

const stem = (name) => (name.lastIndexOf('.') > 0 ? name.slice(0, name.lastIndexOf('.')) : name);

// Every result's name, pictures and GIFs alike, in page order. As the tool
// names a batch: the input's stem with the output's extension, or its whole
// name where two different inputs share a stem; the same name again (the
// same file added twice) gets " (2)", " (3)"... Names compare without case,
// as they would in most download folders.
function refreshNames() {
  const named = [...results.querySelectorAll('.result')]
    .filter((r) => r.dataset.state === 'working' || r.dataset.state === 'done');
  const sources = new Map();
  for (const result of named) {
    const own = stem(result.dataset.source);
    if (!sources.has(own)) sources.set(own, new Set());
    sources.get(own).add(result.dataset.source);
  }
  const taken = new Set();
  for (const result of named) {
    const source = result.dataset.source;
    const base = sources.get(stem(source)).size > 1 ? source : stem(source);
    const extension = result.dataset.extension;
    let name = base + extension;
    for (let n = 2; taken.has(name.toLowerCase()); n++) name = `${base} (${n})${extension}`;
    taken.add(name.toLowerCase());
    const link = result.querySelector('a[download]');
    if (link) {
      link.download = name;
      link.textContent = text.download(name);
    }
  }
}

// The before | after view of one result, with its zoom. Zoom factors count
// device pixels, so that 1× is the result's own pixels even on a screen
// that scales the page; above 1, whole pixels. "Fit" fits both ways: the
// largest whole zoom that fits, or a smooth downscale labelled as a preview.
const views = new Set();
function makeView(element, name) {
  const viewport = element.querySelector('.viewport');
  const compare = element.querySelector('.compare');
  const before = element.querySelector('.before');
  const after = element.querySelector('.after');
  const split = element.querySelector('.split');
  const zoom = element.querySelector('.zoom');
  const note = element.querySelector('.preview-note');
  split.setAttribute('aria-label', text['split-for'](name));
  zoom.setAttribute('aria-label', text['zoom-for'](name));
  before.alt = text.before(name);
  after.alt = text.after(name);
  let size = null;

  const showSplit = () => {
    after.style.clipPath = `inset(0 0 0 ${split.value}%)`;
    split.setAttribute('aria-valuetext', text['split-value'](split.value));
  };
  split.addEventListener('input', showSplit);
  showSplit();

  const showZoom = () => {
    if (!size || !element.isConnected) return;
    const ratio = window.devicePixelRatio || 1;
    let factor = Number(zoom.value);
    let smooth = false;
    if (!factor) {
      const room = Math.min((element.clientWidth || size.width) / size.width,
                            (window.innerHeight * 0.8) / size.height) * ratio;
      smooth = room < 1;
      factor = smooth ? room : Math.floor(room);
    }
    before.style.width = `${(size.width * factor) / ratio}px`;
    before.style.height = `${(size.height * factor) / ratio}px`;
    compare.classList.toggle('smooth', smooth);
    note.hidden = !smooth;
  };
  zoom.addEventListener('change', showZoom);
  // A before scaled to another size than the result's (the picture's own
  // file, under --width or --height) is only a reference: shown smoothly.
  before.addEventListener('load', () => {
    before.classList.toggle('resampled', !!size && before.naturalWidth !== size.width);
  });

  const view = {
    refit() { if (zoom.value === '0') showZoom(); },
    // before: a URL, or null to keep the one shown; withSplit: false where
    // there is no before to compare with.
    show(beforeUrl, afterUrl, width, height, withSplit = true) {
      size = { width, height };
      if (beforeUrl) before.src = beforeUrl;
      after.src = afterUrl;
      before.classList.toggle('resampled', before.complete && before.naturalWidth > 0 && before.naturalWidth !== width);
      const [splitLabel, zoomLabel] = element.querySelectorAll('.view-only');
      splitLabel.hidden = !withSplit;
      zoomLabel.hidden = false;
      after.hidden = !withSplit;
      viewport.hidden = false;
      showZoom();
    },
    hide() {
      for (const control of element.querySelectorAll('.view-only')) control.hidden = true;
      viewport.hidden = true;
      note.hidden = true;
    },
    forget() { views.delete(view); },
  };
  views.add(view);
  return view;
}
window.addEventListener('resize', () => { for (const view of views) view.refit(); });

// A new result in the page, for a picture or a video: its name, its
// controls named after the file, and its view.
function newResult(file) {
  const element = template.content.firstElementChild.cloneNode(true);
  translate(element);
  element.dataset.source = file.name;
  element.dataset.extension = '.png';
  element.dataset.state = 'working';
  element.querySelector('.name').textContent = file.name;
  element.querySelector('.remove').setAttribute('aria-label', text['remove-for'](file.name));
  return { element, view: makeView(element, file.name) };
}

// The tool's --width and --height for pictures, from the fields: 0 for
// not given. Throws the message for a value the tool would refuse.
function pictureSize() {
  const read = (field, message) => {
    const value = field.value.trim();
    if (field.validity.badInput) throw new Error(text[message]);
    if (value === '') return 0;
    const number = Number(value);
    if (!(Number.isInteger(number) && number >= 1 && number <= 16384)) throw new Error(text[message]);
    return number;
  };
  return { width: read(pictureWidth, 'bad-width'), height: read(pictureHeight, 'bad-height') };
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
  if (link) {
    URL.revokeObjectURL(link.href);
    link.remove();
  }
}

// Once every result is done, all of them as one zip, in page order: every
// link in the results, pictures and GIFs, each with its CRC-32.
function updateDownloadAll() {
  const links = [...results.querySelectorAll('a[download]')];
  downloadAll.disabled = !links.length;
  const old = document.getElementById('download-zip');
  if (old) {
    URL.revokeObjectURL(old.href);
    old.remove();
  }
  if (!links.length || results.querySelector('.result[data-state="working"]') ||
      links.some((link) => !link.dataset.crc || !link.blob)) return;
  const link = document.createElement('a');
  link.id = 'download-zip';
  link.download = 'tessapint.zip';
  link.href = URL.createObjectURL(TessapintZip.zip(links.map((result) => (
    { name: result.download, blob: result.blob, crc: Number(result.dataset.crc) }))));
  link.textContent = text['download-zip'];
  downloadAll.after(link);
}

function changed() {
  refreshNames();
  updateDownloadAll();
}

// Asks the worker for the picture with the current options; an answer for
// older options is ignored.
function request(picture) {
  picture.version++;
  let size;
  try {
    size = pictureSize();
  } catch (error) {
    // Nothing to offer until the fields hold sizes the tool would take.
    dropLink(picture);
    picture.element.dataset.state = 'stopped';
    setStatus(picture, `${picture.file.name}: ${error.message}`, true);
    changed();
    return;
  }
  picture.element.dataset.state = 'working';
  dropLink(picture);
  setStatus(picture, text.working, false);
  const { light: l, leftHalf: h } = options();
  picture.options = { light: l, leftHalf: h, ...size };
  // Until the worker has answered once, the picture may not be read yet:
  // it is sent again rather than asked for by id.
  const message = { type: picture.opened ? 'dither' : 'open', id: picture.id, version: picture.version,
                    light: l, leftHalf: h, ...size };
  if (!picture.opened) message.file = picture.file;
  worker.postMessage(message);
  changed();
}

function ditherAgain() {
  for (const picture of pictures.values()) if (!picture.failed) request(picture);
}

function addPicture(file, element, view) {
  const picture = { id: nextId++, file, element, view, version: 0, before: URL.createObjectURL(file),
                    opened: false };
  pictures.set(picture.id, picture);
  element.dataset.extension = '.png';
  element.querySelector('.before').src = picture.before;
  element.querySelector('.remove').addEventListener('click', () => {
    worker.postMessage({ type: 'close', id: picture.id });
    dropLink(picture);
    URL.revokeObjectURL(picture.before);
    pictures.delete(picture.id);
    view.forget();
    element.remove();
    changed();
    input.focus();
  });
  request(picture);
}

function addFiles(files) {
  for (const file of files) {
    const { element, view } = newResult(file);
    results.append(element);
    if (TessapintVideo.isVideo(file)) {
      TessapintVideo.add(file, {
        element, view, startWorker, changed, ...options(),
        // A GIF of one frame is a picture after all.
        asPicture: (still) => addPicture(still, element, view),
        // The view and its zoom go with the result when it is removed.
        removed: () => { view.forget(); changed(); input.focus(); },
      });
    } else {
      addPicture(file, element, view);
    }
  }
  changed();
}

// The worker's times, as { read, dither, write } or in that order.
const stages = (ms) => (Array.isArray(ms) ? ms : [ms.read, ms.dither, ms.write]);

worker.onmessage = (event) => {
  if (event.data.type === 'ready') {
    document.documentElement.dataset.ready = '1';
    return;
  }
  const { id, version, png, crc, width, height, ms, kind, error } = event.data;
  const picture = pictures.get(id);
  if (!picture || version !== picture.version) return;
  const element = picture.element;
  if (event.data.type === 'crc') {
    const link = element.querySelector('a[download]');
    if (link) link.dataset.crc = String(crc >>> 0);
    updateDownloadAll();
    return;
  }
  if (kind) {
    picture.failed = true;
    element.dataset.state = 'failed';
    setStatus(picture, (text[kind] || text.broken)(picture.file.name, error), true);
    picture.view.hide();
    changed();
    return;
  }
  picture.opened = true;
  element.dataset.state = 'done';
  const url = URL.createObjectURL(png);
  picture.view.show(null, url, width, height);
  setStatus(picture, text.done(width, height, stages(ms)), false);
  const link = document.createElement('a');
  link.href = url;
  link.download = ''; // named with the rest, below
  link.blob = png;
  if (crc !== undefined) link.dataset.crc = String(crc >>> 0);
  link.dataset.light = picture.options.light ? '1' : '0';
  link.dataset.leftHalf = picture.options.leftHalf ? '1' : '0';
  link.dataset.width = String(picture.options.width);
  link.dataset.height = String(picture.options.height);
  element.querySelector('.status').after(link);
  changed();
};

worker.onerror = (event) => {
  for (const picture of pictures.values()) setStatus(picture, String(event.message), true);
};

input.addEventListener('change', () => {
  addFiles(input.files);
  input.value = '';
});
for (const box of [light, leftHalf]) box.addEventListener('change', ditherAgain);
for (const field of [pictureWidth, pictureHeight]) {
  field.addEventListener('change', () => {
    try {
      pictureSize();
    } catch (error) {
      sizeError.textContent = error.message;
      sizeError.hidden = false;
      field.setAttribute('aria-invalid', 'true');
      return;
    }
    sizeError.hidden = true;
    for (const each of [pictureWidth, pictureHeight]) each.removeAttribute('aria-invalid');
    ditherAgain();
  });
}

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
