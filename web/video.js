// Videos in the page: an MP4 or WebM file, or an animated GIF, becomes an
// animated GIF with the tool's --fps and --width. The video worker (video_worker.js) demuxes and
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
      'video-size': 'Videos:',
      fps: 'Frames a second at most:',
      width: 'Width in pixels:',
      'own-rate': 'the video’s own, at most 50',
      'own-width': 'the video’s own',
      cancel: 'Cancel',
      'cancel-for': (name) => `Cancel ${name}`,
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
      'video-size': '動画：',
      fps: '最大フレームレート（毎秒）：',
      width: '幅（ピクセル）：',
      'own-rate': '動画のまま（最大50）',
      'own-width': '動画のまま',
      cancel: 'キャンセル',
      'cancel-for': (name) => `${name} をキャンセル`,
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
    for (const element of root.querySelectorAll('[data-video-placeholder]'))
      element.placeholder = text[element.dataset.videoPlaceholder];
  }
  document.addEventListener('DOMContentLoaded', () => translate(document));

  // Videos, and GIFs, which may be animated: the video path counts their
  // frames and hands a still one back as a picture.
  const isVideo = (file) =>
    /^video\//.test(file.type) || file.type === 'image/gif' || /\.(mp4|m4v|mov|webm|mkv|gif)$/i.test(file.name);

  // The single-file page carries the video worker's source in the page,
  // after the wasm module's, which the picture workers share.
  let inlineUrl = null;
  function startVideoWorker() {
    const inline = document.getElementById('video-worker-source');
    if (!inline) return new Worker('video_worker.js');
    inlineUrl ??= URL.createObjectURL(new Blob(
      [document.getElementById('core-source').textContent, '\n', inline.textContent], { type: 'text/javascript' }));
    return new Worker(inlineUrl);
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

  // Where the browser has no ImageDecoder, the image blocks of a GIF
  // counted from its block structure: enough to tell a still, which the
  // picture worker reads, from an animation, which the video worker then
  // says it cannot read here.
  function countGifImages(bytes) {
    if (bytes.length < 13) return 1;
    const table = (packed) => (packed & 0x80 ? 3 << ((packed & 7) + 1) : 0);
    let at = 13 + table(bytes[10]);
    const skipSubBlocks = () => {
      while (at < bytes.length && bytes[at]) at += bytes[at] + 1;
      at++;
    };
    let images = 0;
    while (at < bytes.length && images < 2) {
      const block = bytes[at++];
      if (block === 0x2c) {
        images++;
        at += 9 + table(bytes[at + 8]) + 1; // descriptor, colour table, LZW code size
        skipSubBlocks();
      } else if (block === 0x21) {
        at++;
        skipSubBlocks();
      } else {
        break;
      }
    }
    return Math.max(images, 1);
  }

  // The number of frames in a GIF (two meaning "more than one" where the
  // browser has no ImageDecoder); 1 for a file it cannot read, which the
  // picture worker then names.
  async function gifFrames(file) {
    if (typeof ImageDecoder === 'undefined' || noImageDecoder) return countGifImages(new Uint8Array(await file.arrayBuffer()));
    let decoder;
    try {
      decoder = new ImageDecoder({ data: file.stream(), type: 'image/gif' });
      await decoder.completed;
      await decoder.tracks.ready;
      return decoder.tracks.selectedTrack ? decoder.tracks.selectedTrack.frameCount : 1;
    } catch {
      return 1;
    } finally {
      if (decoder) decoder.close();
    }
  }

  // Makes the GIF of one video (or animated GIF) in the result `element`
  // the page made for it, with its `view`. `startWorker` starts a picture
  // worker; `light` and `leftHalf` are the check boxes; `changed` is called
  // when the result's state or link changes, `removed` when it goes;
  // `asPicture(file)` hands a still GIF back to the picture path.
  async function add(file, { element, view, startWorker, changed, removed, asPicture, light, leftHalf }) {
    element.dataset.extension = '.gif';
    if (/\.gif$/i.test(file.name) || file.type === 'image/gif') {
      const frames = await gifFrames(file);
      if (frames <= 1) return asPicture(file);
    }
    element.classList.add('video');
    const status = element.querySelector('.status');
    status.setAttribute('role', 'status');
    // The count of frames is the bar's value for assistive technology, read
    // when asked; the status line, a live region, speaks only of the start,
    // the end and failures.
    const bar = document.createElement('progress');
    bar.className = 'video-progress';
    bar.max = 1;
    bar.value = 0;
    bar.setAttribute('aria-label', file.name);
    const count = document.createElement('span');
    count.className = 'progress-count';
    count.setAttribute('aria-hidden', 'true');
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'cancel';
    cancel.textContent = text.cancel;
    cancel.setAttribute('aria-label', text['cancel-for'](file.name));
    const remove = element.querySelector('.remove');
    remove.before(bar, count, cancel);

    const urls = [];
    let workers = [];
    const stop = (state) => {
      for (const worker of workers) worker.terminate();
      workers = [];
      bar.hidden = true;
      count.hidden = true;
      cancel.hidden = true;
      element.dataset.state = state;
      changed();
    };
    const showError = (message) => {
      status.textContent = message;
      status.classList.add('error');
      status.setAttribute('role', 'alert');
      stop('failed');
    };
    cancel.addEventListener('click', () => {
      status.textContent = text.cancelled;
      stop('stopped');
      remove.focus();
    });
    remove.addEventListener('click', () => {
      for (const worker of workers) worker.terminate();
      for (const url of urls) URL.revokeObjectURL(url);
      element.remove();
      removed();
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
    const url = (blob) => {
      const made = URL.createObjectURL(blob);
      urls.push(made);
      return made;
    };
    video.onmessage = async (event) => {
      const message = event.data;
      if (message.type === 'progress') {
        const { done, total } = message;
        bar.max = Math.max(total, 1);
        bar.value = Math.min(done, bar.max);
        const elapsed = (performance.now() - started) / 1000;
        const left = done > 0 && total >= done ? Math.ceil((elapsed * (total - done)) / done) : null;
        count.textContent = text.progress(done, total, left);
        bar.setAttribute('aria-valuetext', count.textContent);
      } else if (message.type === 'picture') {
        for (const worker of workers) worker.terminate();
        workers = [];
        bar.remove();
        count.remove();
        cancel.remove();
        element.classList.remove('video');
        asPicture(file);
      } else if (message.type === 'error') {
        showError(text[message.kind] ? text[message.kind](file.name, message.detail) : `${file.name}: ${message.detail}`);
      } else if (message.type === 'done') {
        const seconds = (performance.now() - started) / 1000;
        status.textContent = text.done(message.width, message.height, message.frames, seconds);
        const gif = url(message.gif);
        const link = document.createElement('a');
        link.href = gif;
        link.download = stem(file.name) + '.gif';
        link.blob = message.gif;
        link.dataset.kind = 'video';
        link.dataset.light = light ? '1' : '0';
        link.dataset.frames = String(message.frames);
        link.dataset.crc = String(message.crc);
        if (message.timing) link.dataset.timing = JSON.stringify(message.timing);
        status.after(link);
        // Before | after and zoom on the first kept frame; a worker that
        // sends no such frame leaves the GIF itself to look at.
        const preview = message.preview;
        if (preview) view.show(url(preview.before), url(preview.after), preview.width, preview.height);
        else view.show(gif, gif, message.width, message.height, false);
        if (message.y4m) {
          const frames = document.createElement('a');
          frames.className = 'video-frames';
          frames.href = url(message.y4m);
          frames.textContent = 'frames.y4m';
          link.after(' ', frames);
        }
        stop('done');
        if (message.crc === undefined) {
          link.dataset.crc = String(await TessapintZip.crc32(message.gif));
          changed();
        } else {
          link.dataset.crc = String(message.crc >>> 0);
          changed();
        }
      }
    };
    video.onerror = (event) => showError(`${file.name}: ${event.message}`);
    video.postMessage({ type: 'start', file, ...options, light, leftHalf, ports, wantPlanes, timing, noImageDecoder }, ports);
    changed();
  }

  return { isVideo, add };
})();
