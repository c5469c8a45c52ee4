// SPDX-License-Identifier: MIT
// The viewer page: a movie dropped or chosen is decoded by libzirn compiled
// to WebAssembly (zirn.js, zirn.wasm) and shown on a canvas at the pace and
// with the keys of `zirn play`. The file never leaves the browser.
//
//   index.html                     drop or choose a movie
//   index.html?src=URL             play the movie at URL
//   index.html?src=URL&check=1     decode it as fast as it goes and write
//                                  <pre id="result">{"frames":N,"crc32":[...]}</pre>
//                                  (the CRC-32 of each shown frame's RGB24 bytes)
'use strict';

(function () {
  // A page opened from disk cannot fetch zirn.wasm: the one-file build has
  // it inside.
  if (location.protocol === 'file:' && !window.ZIRN_WASM_BASE64) {
    location.replace('zirn-viewer.html' + location.search + location.hash);
    return;
  }

  const ZIRN_OK = 0;
  const ZIRN_END = 1;
  const ZIRN_E_NOT_A_MOVIE = -3;
  const ZIRN_E_TRUNCATED = -4;
  const ZIRN_RGB24 = 0;
  const ZIRN_RGBA32 = 1;
  const SEEK_FRAMES = 125; // left / right: 5 s at 40 ms a frame

  // What the decoder met, in the words and kinds of `zirn check`. The
  // library gives the kind and the frame; the sizes and offsets that check
  // adds are not in it.
  const PROBLEMS = [
    [1 << 14, 'file-ends-inside-header', () => 'the file ends inside the header or the sound chunk'],
    [1 << 0, 'payload-too-large', () => 'the payload is larger than the image: the rest is skipped'],
    [1 << 2, 'palette-cut-short', () => 'the palette is cut short: the file ends inside it'],
    [1 << 1, 'file-ends-inside-record', () => 'the file ends inside this record'],
    [1 << 4, 'unknown-frame-type',
      () => 'the frame type is unknown: its payload is XORed onto the image as it is'],
    [1 << 5, 'zlib-failed', () => 'the zlib stream fails or is cut short'],
    [1 << 6, 'zlib-wrong-size',
      () => 'the zlib stream inflates to fewer bytes than the image, or to more than there is room for'],
    [1 << 12, 'block-size-not-multiple-of-4',
      (m) => `type 13 in a movie whose coded size ${m.width} x ${m.codedHeight} is not a multiple of 4`],
    [1 << 13, 'no-work-image',
      () => "no memory for the block decoder's image: the frame shows the previous image"],
    [1 << 8, 'stream-past-payload', () => 'a stream starts past the inflated bytes'],
    [1 << 9, 'stream-ran-out',
      () => 'a stream is shorter than its codes consume: the block where it runs out and every later block keep the previous image'],
    [1 << 7, 'unknown-block-code', () => 'blocks of unknown codes'],
    [1 << 10, 'motion-outside-image',
      () => 'motion blocks or quarters take their source outside the previous image (kept instead)'],
    [1 << 11, 'slot3-before-four-colors',
      () => 'three-colour blocks select colour slot 3 before any four-colour block of the frame loaded it'],
    [1 << 3, 'file-ends-early',
      (m, frame, records) => records === null
        ? `the file ends before the ${m.frameCount} records its header declares`
        : `the file ends after ${records} of the ${m.frameCount} records its header declares`],
    [1 << 15, 'bytes-after-last-record', () => 'bytes after the last record'],
  ];
  // Findings about the movie as a whole, not about one frame.
  const WHOLE_MOVIE = new Set(['file-ends-inside-header', 'bytes-after-last-record']);

  const $ = (id) => document.getElementById(id);

  function base64Bytes(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  let modulePromise = null;
  function zirnModule() {
    if (!modulePromise) {
      const options = {};
      if (window.ZIRN_WASM_BASE64) options.wasmBinary = base64Bytes(window.ZIRN_WASM_BASE64);
      modulePromise = createZirnModule(options);
    }
    return modulePromise;
  }

  // A failure to open a movie, said for a person.
  class OpenError extends Error {}

  // One movie in the WebAssembly heap: its bytes, a decoder on them, and
  // the buffers a frame is decoded and converted into.
  class Movie {
    // seekIndex: whether the decoder keeps states for fast exact seeks.
    constructor(Z, bytes, name, seekIndex) {
      this.Z = Z;
      this.name = name;
      this.size = bytes.length;
      this.data = Z._malloc(Math.max(bytes.length, 1));
      Z.HEAPU8.set(bytes, this.data);
      this.decoders = [];
      this.decoder = this.openDecoder(seekIndex);
      const fields = Z._malloc(32);
      Z._zirn_web_info(this.decoder, fields);
      const f = new Uint32Array(Z.HEAPU8.buffer, fields, 8).slice();
      Z._free(fields);
      [this.width, this.height, this.codedHeight, this.scaleMode, this.frameCount,
        this.ticks, this.frameMs, this.hasSound] = f;
      const pixels = this.width * this.height;
      this.indices = Z._malloc(Math.max(pixels, 1));
      this.walkIndices = Z._malloc(Math.max(pixels, 1)); // the walk's, never shown
      this.palette = Z._malloc(768);
      this.pixels = Z._malloc(Math.max(pixels * 4, 1));
    }

    // Another decoder on the same bytes (the library does not copy them).
    openDecoder(seekIndex) {
      const Z = this.Z;
      const statusPtr = Z._malloc(4);
      const decoder = Z._zirn_web_open(this.data, this.size, seekIndex ? 1 : 0, statusPtr);
      const status = Z.HEAP32[statusPtr >> 2];
      Z._free(statusPtr);
      if (!decoder) {
        if (!this.decoders.length) Z._free(this.data);
        throw new OpenError(openFailure(this.name, status, Z.UTF8ToString(Z._zirn_strerror(status))));
      }
      this.decoders.push(decoder);
      return decoder;
    }

    // Decodes the next shown frame into the index buffer: ZIRN_OK, ZIRN_END
    // or an error status.
    next(decoder = this.decoder) {
      return this.Z._zirn_decode_next(decoder, this.indices, this.width, this.palette, 0);
    }

    seek(frame) { return this.Z._zirn_seek(this.decoder, frame); }
    current() { return this.Z._zirn_current_frame(this.decoder) >>> 0; }
    problems(decoder = this.decoder) { return this.Z._zirn_frame_problems(decoder) >>> 0; }

    // The decoded frame's pixels, width x height x 4, for a canvas.
    rgba() {
      const Z = this.Z;
      Z._zirn_to_rgb(this.indices, this.width, this.palette, this.width, this.height,
        this.pixels, this.width * 4, ZIRN_RGBA32);
      return new Uint8ClampedArray(Z.HEAPU8.buffer, this.pixels, this.width * this.height * 4);
    }

    // CRC-32 of the decoded frame's RGB24 bytes, as 8 lowercase hex digits.
    rgb24Crc() {
      const Z = this.Z;
      const bytes = this.width * this.height * 3;
      Z._zirn_to_rgb(this.indices, this.width, this.palette, this.width, this.height,
        this.pixels, this.width * 3, ZIRN_RGB24);
      return (Z._zirn_web_crc32(this.pixels, bytes) >>> 0).toString(16).padStart(8, '0');
    }

    close() {
      const Z = this.Z;
      for (const d of this.decoders) Z._zirn_close(d);
      this.decoders = [];
      for (const p of [this.indices, this.walkIndices, this.palette, this.pixels, this.data]) {
        Z._free(p);
      }
    }
  }

  function openFailure(name, status, reason) {
    const quoted = `'${name}'`;
    if (status === ZIRN_E_NOT_A_MOVIE) {
      return `${quoted} is not a movie: it does not begin with "ZIRN"`;
    }
    if (status === ZIRN_E_TRUNCATED) {
      return `${quoted} is cut short: the file ends inside the movie header`;
    }
    return `${quoted} cannot be opened: ${reason}`;
  }

  const FILE_ENDS_EARLY = 1 << 3;
  const CUT_RECORD = (1 << 1) | (1 << 2); // the file ends inside a record or its palette

  // The problems met in a frame, as `zirn check` says them: "frame N: what"
  // (or just "what" for the movie as a whole), each with its kind. The
  // library says that the file ends early once the frames are over; check
  // names the frame after the last record, which is known when the file
  // ends inside that record (records: how many there are, or null).
  function describeProblems(movie, bits, frame, records) {
    const out = [];
    for (const [bit, kind, say] of PROBLEMS) {
      if (!(bits & bit)) continue;
      const at = bit === FILE_ENDS_EARLY ? records : WHOLE_MOVIE.has(kind) ? null : frame;
      out.push({ kind, frame: at,
        line: (at === null ? '' : `frame ${at}: `) + say(movie, frame, records) });
    }
    return out;
  }

  function showMessage(text) {
    const m = $('message');
    m.textContent = text;
    m.hidden = !text;
  }

  // Runs work() over and over in slices of about sliceMs until it returns
  // false, giving the page its turn between slices; resolves when done.
  // The self-check yields through a message (no timer clamping), the walk
  // beside playback through a timer, in slices short enough not to make a
  // frame late.
  function inSlices(work, sliceMs, yieldByMessage) {
    const channel = yieldByMessage ? new MessageChannel() : null;
    return new Promise((resolve, reject) => {
      const slice = () => {
        try {
          const until = performance.now() + sliceMs;
          do {
            if (!work()) { resolve(); return; }
          } while (performance.now() < until);
          if (channel) channel.port2.postMessage(0);
          else setTimeout(slice, 0);
        } catch (e) { reject(e); }
      };
      if (channel) channel.port1.onmessage = slice;
      slice();
    });
  }

  // --- Self-check: every frame's CRC-32, as fast as it goes --------------

  async function selfCheck(url) {
    const result = $('result');
    let output;
    try {
      const response = await fetch(url);
      if (!response.ok) throw new OpenError(`'${url}' cannot be read: HTTP ${response.status}`);
      const bytes = new Uint8Array(await response.arrayBuffer());
      const movie = new Movie(await zirnModule(), bytes, url, false);
      const crcs = [];
      let status = ZIRN_OK;
      await inSlices(() => {
        status = movie.next();
        if (status !== ZIRN_OK) return false;
        crcs.push(movie.rgb24Crc());
        return true;
      }, 50, true);
      movie.close();
      output = { frames: crcs.length, crc32: crcs };
      if (status !== ZIRN_END) output.error = `decoding stopped with status ${status}`;
    } catch (e) {
      output = { error: e.message };
    }
    result.textContent = JSON.stringify(output);
    result.hidden = false;
  }

  // --- The player ----------------------------------------------------------

  class Player {
    constructor(movie) {
      this.movie = movie;
      this.frames = movie.frameCount; // until the walk knows better
      this.current = -1;  // the frame on screen
      this.paused = false;
      this.loop = false;
      this.scale = 0;     // 0: the largest that fits
      this.timer = 0;
      this.reported = new Set();
      this.records = null; // records in the file, once known to be fewer than declared
      this.walking = false;
      this.canvas = $('screen');
      this.context = this.canvas.getContext('2d');
      this.canvas.width = movie.width;
      this.canvas.height = movie.height;
      $('stage').hidden = false;
      $('controls').hidden = false;
      $('hint').hidden = true;
      $('problems').replaceChildren();
      $('problems').hidden = true;
      this.layout();
      this.walkForProblems();
    }

    stop() {
      clearTimeout(this.timer);
      this.stopped = true;
      this.movie.close();
    }

    last() { return Math.max(this.frames - 1, 0); }

    // Decodes `frame` and shows it at once; playing goes on from it.
    goTo(frame) {
      if (this.frames === 0) return;
      frame = Math.min(Math.max(frame, 0), this.last());
      if (frame !== this.movie.current()) this.movie.seek(frame);
      this.showNext();
      this.anchor();
    }

    // Shows the decoder's next frame; false at the end of the movie.
    showNext() {
      const frame = this.movie.current();
      const status = this.movie.next();
      this.report(this.movie.problems(), frame);
      if (status !== ZIRN_OK) {
        if (status === ZIRN_END && frame < this.frames) this.setFrames(frame);
        return false;
      }
      this.current = frame;
      if (this.movie.width && this.movie.height) { // an empty image has nothing to draw
        this.context.putImageData(new ImageData(this.movie.rgba(), this.movie.width,
          this.movie.height), 0, 0);
      }
      this.update();
      return true;
    }

    // Frame n after the one on screen is due n frame times after now: the
    // schedule is reckoned from this anchor, so that late frames do not
    // delay the later ones.
    anchor() {
      this.anchorTime = performance.now();
      this.shownSinceAnchor = 0;
      this.schedule();
    }

    schedule() {
      clearTimeout(this.timer);
      if (this.paused || this.stopped) return;
      const due = this.anchorTime + (this.shownSinceAnchor + 1) * this.movie.frameMs;
      this.timer = setTimeout(() => this.tick(), Math.max(0, due - performance.now()));
    }

    tick() {
      if (this.paused || this.stopped) return;
      if (this.current >= this.last() || !this.showNext()) {
        if (!this.loop) { this.setPaused(true); return; }
        this.movie.seek(0);
        if (!this.showNext()) { this.setPaused(true); return; }
      }
      ++this.shownSinceAnchor;
      this.schedule();
    }

    setPaused(paused) {
      if (this.paused === paused) return;
      this.paused = paused;
      if (paused) clearTimeout(this.timer);
      else this.anchor();
      this.update();
    }

    togglePause() {
      if (this.paused && this.current === this.last() && !this.loop) {
        this.paused = false;
        this.goTo(0); // at the end: play again from the start
        this.update();
        return;
      }
      this.setPaused(!this.paused);
    }

    step(by) {
      this.setPaused(true);
      const target = this.current + by;
      if (target >= 0 && target <= this.last()) this.goTo(target);
      else if (this.loop) this.goTo(by > 0 ? 0 : this.last());
    }

    handleKey(event) {
      const actions = {
        ' ': () => this.togglePause(),
        '.': () => this.step(+1),
        ',': () => this.step(-1),
        'ArrowLeft': () => this.goTo(this.current - SEEK_FRAMES),
        'ArrowRight': () => this.goTo(this.current + SEEK_FRAMES),
        'Home': () => this.goTo(0),
        'End': () => this.goTo(this.last()),
        'l': () => { this.loop = !this.loop; this.update(); },
        'f': () => this.toggleFullscreen(),
        '+': () => this.changeScale(+1),
        '=': () => this.changeScale(+1),
        '-': () => this.changeScale(-1),
        'h': () => { $('help').open = !$('help').open; },
      };
      const action = actions[event.key];
      if (!action || event.ctrlKey || event.metaKey || event.altKey) return;
      event.preventDefault();
      action();
    }

    toggleFullscreen() {
      if (document.fullscreenElement) document.exitFullscreen();
      else $('stage').requestFullscreen().catch(() => {});
    }

    // The largest whole scale, in device pixels per movie pixel, at which
    // the movie fits the room it has: the screen in full screen, else the
    // window less the controls.
    fitScale() {
      const ratio = window.devicePixelRatio || 1;
      const full = document.fullscreenElement;
      const roomW = (full ? window.innerWidth : document.documentElement.clientWidth - 16) * ratio;
      const roomH = (full ? window.innerHeight
        : window.innerHeight - this.chromeHeight()) * ratio;
      const w = Math.max(this.movie.width, 1), h = Math.max(this.movie.height, 1);
      return Math.max(1, Math.floor(Math.min(roomW / w, roomH / h)));
    }

    chromeHeight() {
      let h = 16;
      for (const id of ['controls', 'message', 'problems']) h += $(id).offsetHeight;
      return h + document.querySelector('header').offsetHeight + $('help').offsetHeight;
    }

    // + and -: from the scale shown, in the window and in full screen.
    changeScale(by) {
      this.scale = Math.max(1, (this.scale || this.fitScale()) + by);
      this.layout();
    }

    layout() {
      const scale = this.scale || this.fitScale();
      const ratio = window.devicePixelRatio || 1;
      this.canvas.style.width = `${this.movie.width * scale / ratio}px`;
      this.canvas.style.height = `${this.movie.height * scale / ratio}px`;
      $('scale').textContent = `x ${scale}`;
    }

    setFrames(frames) {
      if (frames === this.frames) return;
      this.frames = frames;
      this.update();
    }

    update() {
      const seek = $('seek');
      seek.max = String(this.last());
      seek.value = String(Math.max(this.current, 0));
      $('counter').textContent = this.frames === 0 ? 'no frames'
        : `frame ${Math.max(this.current, 0)} of ${this.frames}` +
          (this.loop ? ' - loop' : '') + (this.paused ? ' - paused' : '');
      $('play').textContent = this.paused ? 'play' : 'pause';
    }

    // Lists what the decoder met in `frame`. The walk goes through every
    // record in order; playback may have skipped some, so it leaves out
    // the end of the file unless there is no walk.
    report(bits, frame, fromWalk) {
      if (!fromWalk && this.walking) bits &= ~FILE_ENDS_EARLY;
      if (!bits) return;
      if (bits & CUT_RECORD) this.records = frame + 1;
      const list = $('problems');
      for (const p of describeProblems(this.movie, bits, frame, this.records)) {
        const key = `${p.frame}:${p.kind}`;
        if (this.reported.has(key)) continue;
        this.reported.add(key);
        const item = document.createElement('li');
        item.textContent = p.line;
        item.dataset.kind = p.kind;
        item.title = p.kind;
        list.append(item);
      }
      list.hidden = false;
      this.layout(); // the list takes room from the picture
    }

    // A second decoder walks the whole movie between frames: every problem
    // is listed soon after opening, and the number of frames there are.
    walkForProblems() {
      const movie = this.movie;
      let walker;
      try { walker = movie.openDecoder(false); } catch (e) { return; }
      this.walking = true;
      let frame = 0;
      inSlices(() => {
        if (this.stopped) return false;
        const status = movie.Z._zirn_decode_next(walker, movie.walkIndices, movie.width, 0, 0);
        this.report(movie.problems(walker), frame, true);
        if (status !== ZIRN_OK) {
          this.setFrames(frame);
          return false;
        }
        ++frame;
        return true;
      }, 4, false).catch((e) => showMessage(`the walk through the movie failed: ${e.message}`));
    }
  }

  // --- Wiring ----------------------------------------------------------------

  let player = null;

  async function openBytes(bytes, name) {
    if (player) { player.stop(); player = null; }
    showMessage('');
    $('problems').replaceChildren();
    $('problems').hidden = true;
    document.title = `${name} - zirn viewer`;
    try {
      const movie = new Movie(await zirnModule(), bytes, name, true);
      player = new Player(movie);
      if (movie.frameCount === 0) { player.update(); return; }
      player.goTo(0);
    } catch (e) {
      if (!(e instanceof OpenError)) throw e;
      showMessage(e.message);
      $('stage').hidden = true;
      $('controls').hidden = true;
      $('problems').hidden = true;
    }
  }

  async function openFile(file) {
    openBytes(new Uint8Array(await file.arrayBuffer()), file.name);
  }

  async function openUrl(url) {
    try {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      openBytes(new Uint8Array(await response.arrayBuffer()), decodeURIComponent(
        url.split('/').pop() || url));
    } catch (e) {
      showMessage(`'${url}' cannot be read: ${e.message}`);
    }
  }

  function wire() {
    const drop = $('drop');
    for (const target of [document.body, drop]) {
      target.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
      target.addEventListener('dragleave', () => drop.classList.remove('over'));
    }
    document.body.addEventListener('drop', (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      const file = e.dataTransfer && e.dataTransfer.files[0];
      if (file) openFile(file);
    });
    $('file').addEventListener('change', (e) => {
      if (e.target.files[0]) openFile(e.target.files[0]);
      e.target.blur();
    });
    $('seek').addEventListener('input', (e) => player && player.goTo(Number(e.target.value)));
    $('play').addEventListener('click', (e) => { if (player) player.togglePause(); e.target.blur(); });
    // The keys are the viewer's also on the seek bar (left / right go 125
    // frames there too), but not on the file chooser.
    document.addEventListener('keydown', (e) => {
      if (player && e.target.type !== 'file') player.handleKey(e);
    });
    window.addEventListener('resize', () => player && player.layout());
    document.addEventListener('fullscreenchange', () => player && player.layout());
  }

  const params = new URLSearchParams(location.search);
  if (params.get('check') === '1' && params.get('src')) {
    selfCheck(params.get('src'));
    return;
  }
  wire();
  if (params.get('src')) openUrl(params.get('src'));
})();
