// Videos in the page: an MP4 or WebM file becomes an animated GIF with the
// tool's --fps and --width. The video worker (video_worker.js) demuxes and
// decodes; picture workers dither the frames in parallel. The page only
// shows progress and the result, and cancels by stopping the workers.
//
// Test hooks in the page's address: ?workers=N sets how many picture
// workers dither frames; ?y4m=1 also offers the kept frames as the page
// scaled them, as a Y4M file (a.video-frames), for comparison with the tool;
// ?timing=1 puts the milliseconds of each stage on the GIF's link
// (data-timing, JSON), for bench/web-bench --timing; ?imagedecoder=0 acts
// as a browser without WebCodecs' ImageDecoder.
'use strict';
const TessapintVideo = (() => {
  const TEXT = {
    en: {
      fps: 'Video frames a second at most:',
      width: 'Video width in pixels:',
      cancel: 'Cancel',
      remove: 'Remove',
      starting: 'Reading the video…',
      progress: (done, total, left) =>
        `${done} of ${total} frames` + (left === null ? '' : `, about ${left} s left`),
      done: (w, h, frames, seconds) =>
        `${w} × ${h}, ${frames} frames, made in ${seconds.toFixed(1)} s.`,
      cancelled: 'Cancelled.',
      download: (name) => `Download ${name}`,
      'no-video-track': (name) => `${name}: this file has no video track (only sound or other data), so there is no GIF to make.`,
      codec: (name, codec) => `${name}: this browser cannot decode the video's codec, ${codec}. Convert it to H.264, VP8, VP9 or AV1.`,
      'not-video': (name, detail) => `${name}: this is not an MP4 or WebM video this page can read (${detail}).`,
      decode: (name, detail) => `${name}: the video could not be decoded (${detail}).`,
      'left-half': (name) => `${name}: a GIF holds only the 216 colours, so a video cannot keep its right half unfiltered: untick "Do not filter the right half".`,
      'no-frames': (name) => `${name}: the video has no frames.`,
      'too-long': (name, detail) => `${name}: ${detail}.`,
      'no-image-decoder': (name) => `${name}: this browser cannot read the frames of an animated GIF (it has no WebCodecs ImageDecoder). Try a current Chrome or Edge, or the command-line tool.`,
      'bad-fps': 'The frames a second must be a number from 0.01 to 1000.',
      'bad-width': 'The width must be a whole number of pixels from 1 to 16384.',
    },
    ja: {
      fps: '動画の最大フレームレート（毎秒）：',
      width: '動画の幅（ピクセル）：',
      cancel: 'キャンセル',
      remove: '削除',
      starting: '動画を読み込み中…',
      progress: (done, total, left) =>
        `${done} / ${total} フレーム` + (left === null ? '' : `、残り約 ${left} 秒`),
      done: (w, h, frames, seconds) => `${w} × ${h}、${frames} フレーム、${seconds.toFixed(1)} 秒で作成。`,
      cancelled: 'キャンセルしました。',
      download: (name) => `${name} をダウンロード`,
      'no-video-track': (name) => `${name}：このファイルには映像トラックがありません（音声などのみ）。GIFは作れません。`,
      codec: (name, codec) => `${name}：このブラウザは動画のコーデック ${codec} を再生できません。H.264、VP8、VP9、AV1 に変換してください。`,
      'not-video': (name, detail) => `${name}：このページで読める MP4 や WebM の動画ではありません（${detail}）。`,
      decode: (name, detail) => `${name}：動画をデコードできませんでした（${detail}）。`,
      'left-half': (name) => `${name}：GIFは216色しか持てないため、動画の右半分をフィルタなしで残せません。「右半分にはフィルタをかけない」を外してください。`,
      'no-frames': (name) => `${name}：動画にフレームがありません。`,
      'too-long': (name, detail) => `${name}：${detail}。`,
      'no-image-decoder': (name) => `${name}：このブラウザはアニメーションGIFのフレームを読めません（WebCodecs の ImageDecoder がありません）。最新の Chrome か Edge、またはコマンドラインツールをお使いください。`,
      'bad-fps': '最大フレームレートは 0.01 から 1000 までの数にしてください。',
      'bad-width': '幅は 1 から 16384 までの整数にしてください。',
    },
  };
  const language = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
  const text = TEXT[language.toLowerCase().startsWith('ja') ? 'ja' : 'en'];
  const params = new URLSearchParams(location.search);
  const workerCount = Math.max(1, Math.min(16, Number(params.get('workers')) ||
                                           Math.min(navigator.hardwareConcurrency || 2, 8)));
  const wantPlanes = params.get('y4m') === '1';
  const timing = params.get('timing') === '1';
  const noImageDecoder = params.get('imagedecoder') === '0';

  function translate(root) {
    for (const element of root.querySelectorAll('[data-video-text]')) element.textContent = text[element.dataset.videoText];
  }
  document.addEventListener('DOMContentLoaded', () => translate(document));

  // GIFs too: an animated one becomes an animated GIF; one with a single
  // frame goes back to the picture path (options.asPicture).
  const isVideo = (file) =>
    /^video\//.test(file.type) || file.type === 'image/gif' || /\.(mp4|m4v|mov|webm|mkv|gif)$/i.test(file.name);

  // The single-file page carries the video worker's source in the page.
  function startVideoWorker() {
    const inline = document.getElementById('video-worker-source');
    if (!inline) return new Worker('video_worker.js');
    return new Worker(URL.createObjectURL(new Blob([inline.textContent], { type: 'text/javascript' })));
  }

  // The tool's --fps and --width, from the page's fields; throws the
  // message for a value the tool would refuse.
  function readOptions() {
    const fpsText = document.getElementById('fps').value.trim();
    const widthText = document.getElementById('width').value.trim();
    const fps = fpsText === '' ? 0 : Number(fpsText);
    if (fpsText !== '' && !(fps >= 0.01 && fps <= 1000)) throw new Error(text['bad-fps']);
    const width = widthText === '' ? 0 : Number(widthText);
    if (widthText !== '' && !(Number.isInteger(width) && width >= 1 && width <= 16384)) throw new Error(text['bad-width']);
    return { fps, width };
  }

  const stem = (name) => (name.lastIndexOf('.') > 0 ? name.slice(0, name.lastIndexOf('.')) : name);

  // Adds one video to `results` and makes its GIF. `startWorker` starts a
  // picture worker; `light` and `leftHalf` are the check boxes.
  function add(file, { results, startWorker, light, leftHalf, asPicture }) {
    const element = document.createElement('section');
    element.className = 'result video';
    const title = document.createElement('h2');
    title.className = 'name';
    title.textContent = file.name;
    const status = document.createElement('p');
    status.className = 'status';
    status.setAttribute('role', 'status');
    const bar = document.createElement('progress');
    bar.className = 'video-progress';
    bar.max = 1;
    bar.value = 0;
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'cancel';
    cancel.textContent = text.cancel;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'remove';
    remove.textContent = text.remove;
    const controls = document.createElement('div');
    controls.className = 'view-controls';
    controls.append(bar, cancel, remove);
    element.append(title, status, controls);
    results.append(element);

    const urls = [];
    let workers = [];
    const stop = () => {
      for (const worker of workers) worker.terminate();
      workers = [];
      bar.hidden = true;
      cancel.hidden = true;
    };
    const showError = (message) => {
      stop();
      status.textContent = message;
      status.classList.add('error');
      status.setAttribute('role', 'alert');
    };
    cancel.addEventListener('click', () => {
      stop();
      status.textContent = text.cancelled;
      remove.focus();
    });
    remove.addEventListener('click', () => {
      stop();
      for (const url of urls) URL.revokeObjectURL(url);
      element.remove();
      document.getElementById('files').focus();
    });

    let options;
    try {
      options = readOptions();
    } catch (error) {
      showError(`${file.name}: ${error.message}`);
      return;
    }
    status.textContent = text.starting;
    const video = startVideoWorker();
    const pictureWorkers = Array.from({ length: workerCount }, startWorker);
    workers = [video, ...pictureWorkers];
    const ports = pictureWorkers.map((worker) => {
      const channel = new MessageChannel();
      worker.postMessage({ type: 'video-frames', port: channel.port2 }, [channel.port2]);
      return channel.port1;
    });
    const started = performance.now();
    video.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'progress') {
        const { done, total } = message;
        bar.max = Math.max(total, 1);
        bar.value = Math.min(done, bar.max);
        const elapsed = (performance.now() - started) / 1000;
        const left = done > 0 && total >= done ? Math.ceil((elapsed * (total - done)) / done) : null;
        status.textContent = text.progress(done, total, left);
      } else if (message.type === 'picture') {
        stop();
        element.remove();
        asPicture(file);
      } else if (message.type === 'error') {
        showError(text[message.kind] ? text[message.kind](file.name, message.detail) : `${file.name}: ${message.detail}`);
      } else if (message.type === 'done') {
        stop();
        const seconds = (performance.now() - started) / 1000;
        status.textContent = text.done(message.width, message.height, message.frames, seconds);
        const url = URL.createObjectURL(message.gif);
        urls.push(url);
        const link = document.createElement('a');
        link.href = url;
        link.download = stem(file.name) + '.gif';
        link.textContent = text.download(link.download);
        link.dataset.kind = 'video';
        link.dataset.light = light ? '1' : '0';
        link.dataset.frames = String(message.frames);
        link.dataset.crc = String(message.crc);
        if (message.timing) link.dataset.timing = JSON.stringify(message.timing);
        status.after(link);
        // Still frames, not the whole animation: an <img> of a long GIF
        // holds the page while the browser reads every frame's header.
        for (const view of ['before', 'after']) {
          if (!message.preview) break;
          const image = document.createElement('img');
          image.className = 'video-preview';
          image.dataset.view = view;
          image.alt = '';
          image.src = URL.createObjectURL(message.preview[view]);
          urls.push(image.src);
          image.hidden = view === 'before';
          controls.after(image);
        }
        if (message.y4m) {
          const frames = document.createElement('a');
          frames.className = 'video-frames';
          frames.href = URL.createObjectURL(message.y4m);
          urls.push(frames.href);
          frames.textContent = 'frames.y4m';
          link.after(' ', frames);
        }
      }
    };
    video.onerror = (event) => showError(`${file.name}: ${event.message}`);
    video.postMessage({ type: 'start', file, ...options, light, leftHalf, ports, wantPlanes, timing, noImageDecoder }, ports);
  }

  return { isVideo, add };
})();
