// The viewer's decoder: runs the library (compiled to WebAssembly) away from the page, so that
// decoding never blocks the page. It holds one movie at a time and answers the page's requests
// in the order they come:
//
//   {type: "open", name, buffer}        -> "opened" (what the library and `qobz info` say), then a
//                                          "frame" for the first frame
//   {type: "select", video, sound, gen} -> "frame": the same position with other tracks
//   {type: "frame", index, seq, gen}    -> "frame": the picture and sound of frame `index`
//   {type: "digests"}                   -> "digests": fingerprints of every frame, from the first
//   {type: "speed"}                     -> "speed": the time to decode every frame, from the first
//
// Anything that goes wrong inside the module is answered with "failed", never with silence.
"use strict";

// The module is built for WebAssembly SIMD; a browser without it is told so plainly. The test
// module below is one function returning a v128 constant.
const simdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 22, 1, 20, 0, 253, 12, 0, 0, 0, 0, 0, 0, 0,
  0, 0, 0, 0, 0, 0, 0, 0, 0, 11,
]);
if (typeof WebAssembly !== "object" || !WebAssembly.validate(simdProbe)) {
  postMessage({
    type: "failed",
    fatal: true,
    message: "this browser cannot run WebAssembly SIMD, which the decoder needs (Chrome or Edge 91, Firefox 89, Safari 16.4 or later)",
  });
  throw new Error("no WebAssembly SIMD");
}

importScripts("qobz_web.js");

let module = null;
let movie = 0; // the WebMovie of the open file, 0 when none
let pending = []; // requests that came before the module was ready
let stdoutBytes = [];
let stderrBytes = [];

const ready = createQobzModule({
  preRun: [
    (m) => {
      m.FS.init(
        null,
        (c) => c !== null && stdoutBytes.push(c),
        (c) => c !== null && stderrBytes.push(c)
      );
    },
  ],
  print: () => {},
  printErr: () => {},
  onAbort: (what) => {
    postMessage({ type: "failed", message: "the decoder stopped: " + what });
  },
}).then(
  (m) => {
    module = m;
    const queued = pending;
    pending = null;
    for (const request of queued) handle(request);
  },
  (error) => {
    postMessage({ type: "failed", fatal: true, message: "the decoder could not be loaded: " + error });
  }
);

onmessage = (event) => {
  if (pending !== null) {
    pending.push(event.data);
  } else {
    handle(event.data);
  }
};

function handle(request) {
  try {
    switch (request.type) {
      case "open":
        open(request);
        break;
      case "select":
        select(request);
        break;
      case "frame":
        frame(request);
        break;
      case "digests":
        playThrough(request, true);
        break;
      case "speed":
        playThrough(request, false);
        break;
    }
  } catch (error) {
    postMessage({ type: "failed", message: "the decoder stopped: " + error, request: request.type });
  }
}

const decoder = new TextDecoder("utf-8");

// Runs `qobz info` (text, then JSON) on the file, as the command-line tool does.
function info(name, bytes) {
  // The file name as the tool would be given it in the current directory.
  const path = "/" + (name.replace(/[\/\x00]/g, "_") || "movie.qobz");
  module.FS.writeFile(path, bytes);
  const run = (json) => {
    stdoutBytes = [];
    stderrBytes = [];
    const where = module._malloc(module.lengthBytesUTF8(path.slice(1)) + 1);
    module.stringToUTF8(path.slice(1), where, module.lengthBytesUTF8(path.slice(1)) + 1);
    const previous = module.FS.cwd();
    module.FS.chdir("/");
    const code = module._qbw_info(where, json ? 1 : 0);
    module.FS.chdir(previous);
    module._free(where);
    return {
      code,
      out: decoder.decode(new Uint8Array(stdoutBytes)),
      err: decoder.decode(new Uint8Array(stderrBytes)),
    };
  };
  try {
    const text = run(false);
    const json = run(true);
    let parsed = null;
    try {
      parsed = json.out ? JSON.parse(json.out) : null;
    } catch (e) {
      parsed = null;
    }
    return { text: text.out, errors: text.err, exitCode: text.code, json: parsed };
  } finally {
    module.FS.unlink(path);
  }
}

function open(request) {
  if (movie !== 0) {
    module._qbw_close(movie);
    movie = 0;
  }
  const bytes = new Uint8Array(request.buffer);
  const report = info(request.name, bytes);
  const where = module._qbw_buffer(bytes.length);
  module.HEAPU8.set(bytes, where);
  movie = module._qbw_open();
  const m = module;
  const opened = m._qbw_opened(movie) !== 0;
  const videos = [];
  const sounds = [];
  if (opened) {
    for (let i = 0; i < m._qbw_video_count(movie); ++i) {
      videos.push({ width: m._qbw_video_width(movie, i), height: m._qbw_video_height(movie, i) });
    }
    for (let i = 0; i < m._qbw_sound_count(movie); ++i) {
      sounds.push({
        coding: m._qbw_sound_coding(movie, i),
        channels: m._qbw_sound_channels(movie, i),
        sampleRate: m._qbw_sound_rate(movie, i),
        bitsPerSample: m._qbw_sound_bits(movie, i),
      });
    }
    // The first video track that can be shown and the first sound track that can be heard.
    const video = videos.findIndex((v) => v.width > 0);
    const sound = sounds.findIndex((s) => s.coding <= 1 && (s.bitsPerSample === 8 || s.bitsPerSample === 16));
    m._qbw_select(movie, video, sound);
  }
  // The first restart points and their count.
  const keyFrames = { count: 0, first: [] };
  if (opened) {
    keyFrames.count = m._qbw_key_frame_count(movie);
    const where = m._qbw_key_frames(movie) >> 2;
    keyFrames.first = Array.from(m.HEAPU32.subarray(where, where + Math.min(keyFrames.count, 12)));
  }
  postMessage({
    type: "opened",
    keyFrames,
    gen: request.gen,
    name: request.name,
    bytes: bytes.length,
    opened,
    damaged: m._qbw_damaged(movie) !== 0,
    frames: m._qbw_frame_count(movie),
    frameRate: m._qbw_frame_rate(movie),
    videos,
    sounds,
    video: opened ? m._qbw_selected_video(movie) : -1,
    sound: opened ? m._qbw_selected_sound(movie) : -1,
    info: report,
  });
  if (opened && m._qbw_frame_count(movie) > 0) post(request.gen, 0, 0);
}

function select(request) {
  if (movie === 0 || module._qbw_opened(movie) === 0) return;
  module._qbw_select(movie, request.video, request.sound);
  post(request.gen, request.seq || 0, module._qbw_position(movie), true);
}

function frame(request) {
  if (movie === 0 || module._qbw_opened(movie) === 0) return;
  const started = performance.now();
  let ok;
  if (request.index === module._qbw_position(movie) + 1) {
    ok = module._qbw_advance(movie) !== 0;
  } else {
    ok = module._qbw_seek(movie, request.index) !== 0;
  }
  if (!ok) {
    postMessage({ type: "frame", gen: request.gen, seq: request.seq, index: request.index, end: true });
    return;
  }
  post(request.gen, request.seq, module._qbw_position(movie), false, performance.now() - started);
}

// Sends the picture and sound of the frame the movie holds.
function post(gen, seq, index, reselected, decodeMs) {
  const m = module;
  const started = performance.now();
  const video = m._qbw_selected_video(movie);
  let pixels = null;
  let width = 0;
  let height = 0;
  if (video >= 0) {
    const where = m._qbw_picture(movie);
    if (where !== 0) {
      width = m._qbw_video_width(movie, video);
      height = m._qbw_video_height(movie, video);
      pixels = m.HEAPU8.slice(where, where + m._qbw_picture_bytes(movie)).buffer;
    }
  }
  let sound = null;
  if (m._qbw_selected_sound(movie) >= 0) {
    const where = m._qbw_sound(movie);
    sound = m.HEAPU8.slice(where, where + m._qbw_sound_bytes()).buffer;
  }
  const message = {
    type: "frame",
    gen,
    seq,
    index,
    end: false,
    reselected: !!reselected,
    video,
    sound: m._qbw_selected_sound(movie),
    width,
    height,
    pixels,
    soundBytes: sound,
    decodeMs: (decodeMs || 0) + (performance.now() - started),
  };
  const transfer = [];
  if (pixels) transfer.push(pixels);
  if (sound) transfer.push(sound);
  postMessage(message, transfer);
}

function playThrough(request, digests) {
  if (movie === 0 || module._qbw_opened(movie) === 0) {
    postMessage({ type: request.type, frames: 0, seconds: 0, text: "" });
    return;
  }
  const started = performance.now();
  const frames = module._qbw_play_through(movie, digests ? 1 : 0);
  const seconds = (performance.now() - started) / 1000;
  const text = digests ? module.UTF8ToString(module._qbw_text()) : "";
  postMessage({ type: request.type, frames, seconds, text });
}
