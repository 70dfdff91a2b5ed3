// The web viewer in a real browser (headless Chromium): the page is served from the wasm build,
// movies are opened through the file picker and by drag and drop, played, sought and stepped, and
// what the page shows and plays is compared, byte for byte, with what the native build makes of
// the same movies (`qobz export` pictures and sound, `qobz info`, and the viewer's own glue built
// natively). A screenshot of the playing page is kept as an artifact.
//
//   node tests/web/browser_test.mjs --native build/linux --site build/wasm/web/site --out DIR
//   node tests/web/browser_test.mjs ... --speed MOVIE   also: frames decoded per second, page and native
//   node tests/web/browser_test.mjs ... --url URL       the page served elsewhere (scripts/serve-web.sh)
import { execFileSync, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { basename, dirname, extname, join, resolve } from "node:path";
import { Browser } from "./cdp.mjs";
import { readPng, readWavData } from "./media.mjs";

const args = parseArguments(process.argv.slice(2));
const root = resolve(dirname(new URL(import.meta.url).pathname), "../..");
const native = resolve(args.native || join(root, "build/linux"));
const site = resolve(args.site || join(root, "build/wasm/web/site"));
const out = resolve(args.out || join(root, "build/web-tests"));
const qobz = join(native, "tools/qobz");
const reference = join(native, "tests/web/web_reference");
const fixtureMaker = join(native, "tests/web/make_web_fixture");
const sample = join(root, "samples/sample.qobz");

function parseArguments(list) {
  const result = {};
  for (let i = 0; i < list.length; ++i) {
    if (!list[i].startsWith("--")) throw new Error(`unexpected argument ${list[i]}`);
    result[list[i].slice(2)] = list[i + 1];
    ++i;
  }
  return result;
}

// ---- native references ----
function run(program, argv, options = {}) {
  const r = spawnSync(program, argv, { encoding: "utf8", maxBuffer: 1 << 28, ...options });
  if (r.error) throw r.error;
  return { code: r.status, out: r.stdout, err: r.stderr };
}

const exported = new Map();
// The PNG of `frame` of track `track` (an index among all tracks) as `qobz export` writes it.
function exportedPicture(movie, track, frame) {
  const key = `${movie}#${track}`;
  if (!exported.has(key)) {
    const dir = join(out, "export", basename(movie) + "-" + track);
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dirname(dir), { recursive: true });
    const r = run(qobz, ["export", movie, "--png", dir, "--track", String(track)]);
    if (r.code !== 0 && r.code !== 3) throw new Error(`qobz export failed: ${r.err}`);
    exported.set(key, dir);
  }
  const name = `track${track}-${String(frame).padStart(6, "0")}.png`;
  return readPng(join(exported.get(key), name));
}

// The sound of `frame` of sound track `track` (an index among all tracks), as `qobz export` writes it.
function exportedSound(movie, track, frame) {
  const wav = join(out, "export", `${basename(movie)}-${track}-${frame}.wav`);
  mkdirSync(dirname(wav), { recursive: true });
  const r = run(qobz, ["export", movie, "--wav", wav, "--track", String(track), "--frames", String(frame)]);
  if (r.code !== 0 && r.code !== 3) throw new Error(`qobz export failed: ${r.err}`);
  return readWavData(wav);
}

// A movie of 150x100 pictures, coded 160x112 with the padding the encoder adds: a pan over the test
// photograph, written as 4:4:4 Y4M and encoded by `qobz encode`.
function writePaddedMovie(path) {
  const ppm = readFileSync(join(root, "tests/fixtures/photo/coffee_320x208.ppm"));
  const [magic, pw, ph, max] = ppm.subarray(0, 15).toString("latin1").split(/\s+/);
  if (magic !== "P6" || max !== "255") throw new Error("the test photograph is not a binary PPM");
  const rgb = ppm.subarray(ppm.length - pw * ph * 3);
  const width = 150, height = 100, frames = 12;
  const parts = [Buffer.from(`YUV4MPEG2 W${width} H${height} F12:1 Ip A1:1 C444\n`)];
  for (let f = 0; f < frames; ++f) {
    const planes = Buffer.alloc(width * height * 3);
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const at = ((y + f) * pw + x + 3 * f) * 3;
        const [r, g, b] = [rgb[at], rgb[at + 1], rgb[at + 2]];
        const i = y * width + x;
        planes[i] = Math.round(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
        planes[width * height + i] = Math.round(128 + (-37.797 * r - 74.203 * g + 112 * b) / 255);
        planes[2 * width * height + i] = Math.round(128 + (112 * r - 93.786 * g - 18.214 * b) / 255);
      }
    }
    parts.push(Buffer.from("FRAME\n"), planes);
  }
  const y4m = path.replace(/\.qobz$/, ".y4m");
  writeFileSync(y4m, Buffer.concat(parts));
  const r = run(qobz, ["encode", y4m, "-o", path, "--quiet"]);
  if (r.code !== 0) throw new Error(`qobz encode failed: ${r.err}`);
}

// ---- serving the site ----
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
function serve() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://localhost").pathname);
    const file = join(site, path === "/" ? "index.html" : path);
    if (!file.startsWith(site) || !existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[extname(file)] || "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r(server)));
}

// ---- checks ----
const failures = [];
let checks = 0;
function check(condition, what) {
  ++checks;
  if (!condition) {
    failures.push(what);
    console.log(`  FAIL ${what}`);
  }
}

// Compares the canvas (RGBA) with an exported picture (RGB); returns a description of the first
// difference or null.
function comparePictures(canvas, png) {
  if (!canvas) return "the canvas shows nothing";
  if (canvas.length !== png.width * png.height * 4) return `canvas holds ${canvas.length / 4} pixels, export ${png.width}x${png.height}`;
  for (let i = 0, j = 0; j < png.rgb.length; i += 4, j += 3) {
    if (canvas[i] !== png.rgb[j] || canvas[i + 1] !== png.rgb[j + 1] || canvas[i + 2] !== png.rgb[j + 2] || canvas[i + 3] !== 255) {
      const p = j / 3;
      return `pixel (${p % png.width}, ${Math.floor(p / png.width)}) is ${[...canvas.subarray(i, i + 4)]}, export ${[...png.rgb.subarray(j, j + 3)]}`;
    }
  }
  return null;
}

const page = {
  async canvas() {
    const text = await tab.evaluate(`(() => {
      const d = qobzViewer.canvasPixels();
      if (!d) return null;
      let s = "";
      for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
      return btoa(s);
    })()`);
    return text === null ? null : new Uint8Array(Buffer.from(text, "base64"));
  },
  async sound() {
    const text = await tab.evaluate(`(() => {
      const d = qobzViewer.frameSound();
      if (!d) return null;
      let s = "";
      for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
      return btoa(s);
    })()`);
    return text === null ? null : Buffer.from(text, "base64");
  },
  state: () => tab.evaluate("qobzViewer.state()"),
  info: () => tab.evaluate("document.getElementById('info').textContent"),
  async open(path, how) {
    await tab.evaluate("window.__opened = qobzViewer.whenOpened(); true");
    if (how === "drop") await tab.dropFile(path, 500, 300);
    else await tab.chooseFile("#file", path);
    const opened = await tab.evaluate("window.__opened.then((m) => ({opened: m.opened, frames: m.frames}))", 30000);
    if (opened.opened && opened.frames > 0) await tab.evaluate("qobzViewer.whenShown(0)", 30000);
    return opened;
  },
  seekBar: (frame) =>
    tab.evaluate(`(() => {
      const s = document.getElementById("seek");
      s.value = "${frame}";
      s.dispatchEvent(new Event("input"));
      return qobzViewer.whenShown(${frame});
    })()`),
  click: (id, thenShown) =>
    tab.evaluate(`(() => {
      document.getElementById("${id}").click();
      return ${thenShown === undefined ? "true" : `qobzViewer.whenShown(${thenShown})`};
    })()`),
  choose: (id, value, thenShown) =>
    tab.evaluate(`(() => {
      const s = document.getElementById("${id}");
      s.value = "${value}";
      s.dispatchEvent(new Event("change"));
      return qobzViewer.whenShown(${thenShown});
    })()`),
  digests: () => tab.evaluate("qobzViewer.digests().then((m) => m.text)", 120000),
  wait: (ms) => tab.evaluate(`new Promise((r) => setTimeout(() => r(true), ${ms}))`),
  // Resolves with the page's state once `condition` (an expression of \`s\`, the state) holds;
  // false after 20 s.
  until: (condition) =>
    tab.evaluate(`new Promise((resolve) => {
      const started = performance.now();
      const poll = () => {
        const s = qobzViewer.state();
        if (${condition}) resolve(s);
        else if (performance.now() - started > 20000) resolve(false);
        else setTimeout(poll, 15);
      };
      poll();
    })`, 30000),
};

// The frame on the canvas and its sound against the native export (track indexes among all tracks).
async function compareFrame(movie, frame, videoTrack, soundTrack, label) {
  const state = await page.state();
  check(state.index === frame, `${label}: the page shows frame ${state.index}, expected ${frame}`);
  const difference = comparePictures(await page.canvas(), exportedPicture(movie, videoTrack, frame));
  check(difference === null, `${label}: canvas of frame ${frame} differs from qobz export: ${difference}`);
  if (soundTrack !== undefined) {
    const sound = await page.sound();
    const expected = exportedSound(movie, soundTrack, frame);
    check(sound !== null && Buffer.compare(sound, expected) === 0,
      `${label}: sound of frame ${frame} (${sound ? sound.length : 0} bytes) differs from qobz export (${expected.length} bytes)`);
  }
}

// Every frame's picture and sound against the native build's reference decoding paths.
async function compareDigests(movie, selection, label) {
  const expected = run(reference, [movie, "--kernels", "reference", ...selection]).out;
  const got = await page.digests();
  const lines = (t) => t.trim().split("\n");
  check(expected.length > 0 && got === expected,
    `${label}: fingerprints of every frame differ from the native build (${lines(got).length} lines against ${lines(expected).length}; first difference: ${lines(got).find((l, i) => l !== lines(expected)[i])})`);
}

// ---- the run ----
mkdirSync(out, { recursive: true });
const tracksMovie = join(out, "tracks.qobz");
execFileSync(fixtureMaker, [tracksMovie]);
const sampleBytes = readFileSync(sample);
const cutMovie = join(out, "cut-off.qobz");
writeFileSync(cutMovie, sampleBytes.subarray(0, Math.floor(sampleBytes.length * 0.55)));
const paddedMovie = join(out, "padded.qobz");
writePaddedMovie(paddedMovie);
const notAMovie = join(out, "not-a-movie.qobz");
writeFileSync(notAMovie, "This file is plain text, not a movie.\n");

const server = args.url ? null : await serve();
const url = args.url || `http://127.0.0.1:${server.address().port}/`;
const browser = Browser.launch({ executable: process.env.QB_CHROMIUM || "/usr/bin/chromium" });
let tab;
const started = Date.now();
try {
  tab = await browser.newPage();
  await tab.goto(url);

  console.log("sample movie through the file picker");
  let opened = await page.open(sample);
  check(opened.opened, "the sample opens");
  const nativeInfo = run(qobz, ["info", basename(sample)], { cwd: dirname(sample) });
  check((await page.info()) === nativeInfo.out + nativeInfo.err, "the information panel says what `qobz info` says");
  const frames = opened.frames;
  const sampleInfo = JSON.parse(run(qobz, ["info", sample, "--json"]).out);
  check(frames === sampleInfo.frames, `the page offers the sample's ${sampleInfo.frames} frames (${frames})`);
  const rate = (await page.state()).frameRate;
  await compareFrame(sample, 0, 0, 1, "first frame");
  for (const frame of [37, frames - 1, 12, 100]) {
    await page.seekBar(frame);
    await compareFrame(sample, frame, 0, 1, "seek bar");
  }
  // Seeks in a shuffled order, back and forth, land exactly.
  for (const frame of [141, 3, 88, 87, 120, 1, 149, 60, 59, 133]) {
    await page.seekBar(frame);
    await compareFrame(sample, frame, 0, 1, "shuffled seeks");
  }
  const summary = await tab.evaluate("document.getElementById('summary').textContent");
  const keyFrames = run(reference, [sample, "--key-frames"]).out.trim().split("\n").filter((l) => l);
  if (keyFrames.length) {
    check(summary.includes(`Key frames${keyFrames.length} (${keyFrames.slice(0, 12).join(", ")}`),
      `the summary lists the key frames the library reports, ${keyFrames.join(" ")} (${summary})`);
  }
  await page.seekBar(100);
  await page.click("step-forward", 101);
  await compareFrame(sample, 101, 0, 1, "step forward");
  await page.click("step-back", 100);
  await page.click("step-back", 99);
  await compareFrame(sample, 99, 0, 1, "step back");
  await tab.evaluate(`(() => { document.dispatchEvent(new KeyboardEvent("keydown", { key: "." })); return qobzViewer.whenShown(100); })()`);
  await tab.evaluate(`(() => { document.dispatchEvent(new KeyboardEvent("keydown", { key: "Home" })); return qobzViewer.whenShown(0); })()`);
  await compareFrame(sample, 0, 0, 1, "keys . and Home");
  const rendering = await tab.evaluate(`(() => {
    const c = document.getElementById("picture"), s = document.getElementById("smoothing");
    const nearest = getComputedStyle(c).imageRendering;
    s.value = "smooth";
    s.dispatchEvent(new Event("change"));
    const smooth = getComputedStyle(c).imageRendering;
    s.value = "nearest";
    s.dispatchEvent(new Event("change"));
    return [nearest, smooth];
  })()`);
  check(rendering[0] === "pixelated" && rendering[1] === "auto", `scaling is nearest or smooth as chosen (${rendering})`);

  console.log("playing the sample");
  const doubled = await tab.evaluate(`(() => {
    const s = document.getElementById("scale"), c = document.getElementById("picture");
    s.value = "2";
    s.dispatchEvent(new Event("change"));
    const width = c.getBoundingClientRect().width;
    s.value = "fit";
    s.dispatchEvent(new Event("change"));
    return width / c.width;
  })()`);
  check(doubled === 2, `size 2x shows the picture at twice its size (${doubled})`);
  await page.seekBar(20);
  const before = await page.state();
  await page.click("play");
  const playingState = await page.until("s.index >= 30");
  writeFileSync(join(out, "viewer-playing.png"), await tab.screenshot());
  await page.click("play");
  const paused = await page.state();
  check(playingState && playingState.playing, "the page plays after Play");
  check(playingState && playingState.audioClock, "the play is paced by the audio clock");
  if (playingState) {
    // No picture is shown before its time: frame 20 + n is due n / rate seconds after the play began.
    const elapsed = playingState.audioTime - before.audioTime;
    check(playingState.index - 20 <= elapsed * rate + 2,
      `frames are not shown ahead of the audio clock (frame ${playingState.index} after ${elapsed.toFixed(2)} s)`);
    check(playingState.stats.sounds >= 10, `each frame's sound is queued on the audio device (${playingState.stats.sounds} queued)`);
  }
  check(!paused.playing, "Pause stops the play");
  await page.wait(300);
  check((await page.state()).index === paused.index, "no frame is shown while paused");
  await compareFrame(sample, paused.index, 0, 1, "frame shown at pause");
  await page.click("play");
  check((await page.until(`s.index > ${paused.index}`)) !== false, "Play goes on after a pause");
  // A seek while playing: the play goes on from the new place.
  await page.seekBar(110);
  const afterSeek = await page.until("s.index > 112 || s.index < 110");
  check(afterSeek && afterSeek.playing && afterSeek.index > 112 && afterSeek.index < 130,
    `after a seek to frame 110 during the play, it plays on from there (at ${afterSeek && afterSeek.index})`);
  await page.click("play");

  console.log("looping the end of the sample");
  await tab.evaluate(`(() => { document.getElementById("loop").checked = true; return true; })()`);
  await page.seekBar(frames - 4);
  await page.click("play");
  const looped = await page.until(`s.index < ${frames - 4}`);
  await page.click("play");
  check(looped && looped.index < 12 && looped.playing, `with loop on, the play starts again from frame 0 (at ${looped && looped.index})`);
  await tab.evaluate(`(() => { document.getElementById("loop").checked = false; return true; })()`);

  console.log("every frame of the sample against the native build");
  await compareDigests(sample, [], "sample");

  console.log("movie with several tracks, dropped on the page");
  opened = await page.open(tracksMovie, "drop");
  check(opened.opened && opened.frames === 40, `the dropped movie opens with its 40 frames (${JSON.stringify(opened)})`);
  // Tracks: 0 and 1 video, 2 to 4 sound.
  await compareFrame(tracksMovie, 0, 0, 2, "several tracks, first tracks");
  await page.seekBar(23);
  await page.choose("video-track", 1, 23);
  await page.choose("sound-track", 1, 23);
  await compareFrame(tracksMovie, 23, 1, 3, "second video track, ADPCM sound track");
  await page.choose("sound-track", 2, 23);
  await compareFrame(tracksMovie, 23, 1, 4, "8-bit sound track");
  await page.seekBar(31);
  await compareFrame(tracksMovie, 31, 1, 4, "several tracks after a seek");
  await page.seekBar(3);
  await page.choose("sound-track", 1, 3);
  // Frame 3 has no chunk for this track: the page plays what the library still holds, as a host does.
  await compareFrame(tracksMovie, 3, 1, 3, "a frame without a chunk for the sound track");
  await compareDigests(tracksMovie, ["--video", "1", "--sound", "1"], "several tracks");

  console.log("a movie whose pictures are not a multiple of 16 pixels");
  // The canvas is of the visible size and shows what `qobz export` writes: the padding is not drawn.
  opened = await page.open(paddedMovie);
  const canvasSize = () => tab.evaluate(`[document.getElementById("picture").width, document.getElementById("picture").height]`);
  check(opened.opened && String(await canvasSize()) === "150,100", `the canvas is 150x100, the visible size (${await canvasSize()})`);
  await compareFrame(paddedMovie, 0, 0, undefined, "padded movie");
  await page.seekBar(9);
  await compareFrame(paddedMovie, 9, 0, undefined, "padded movie after a seek");
  await compareDigests(paddedMovie, [], "padded movie");
  await page.seekBar(0);
  await page.click("play");
  await page.until("s.index >= 6 || !s.playing");
  writeFileSync(join(out, "viewer-cropped.png"), await tab.screenshot());
  await page.click("play");
  // A visible size larger than the coded picture is passed over, with the tool's warning.
  const oversizedMovie = join(out, "oversized.qobz");
  writeFileSync(oversizedMovie, readFileSync(paddedMovie).toString("latin1").replace("visible=150x100", "visible=170x100"), "latin1");
  opened = await page.open(oversizedMovie);
  const oversizedState = await page.state();
  check(String(await canvasSize()) === "160,112", `an oversized visible size shows the whole 160x112 picture (${await canvasSize()})`);
  check(/visible size in its info is malformed, zero or larger than the 160x112 coded picture/.test(oversizedState.warning),
    `the page warns of the oversized visible size ("${oversizedState.warning}")`);
  await compareFrame(oversizedMovie, 0, 0, undefined, "oversized visible size");

  console.log("damaged movies");
  // Sequential play of a movie with damaged payloads is the same in both builds, byte for byte.
  const garbled = Buffer.from(sampleBytes);
  for (let at = 4096; at < garbled.length; at += 9973) garbled[at] ^= 0x5a;
  const garbledMovie = join(out, "garbled.qobz");
  writeFileSync(garbledMovie, garbled);
  opened = await page.open(garbledMovie);
  check(opened.opened, "a movie with damaged payloads opens");
  await compareDigests(garbledMovie, [], "damaged payloads");

  opened = await page.open(cutMovie);
  let state = await page.state();
  const cutInfo = run(qobz, ["info", basename(cutMovie)], { cwd: dirname(cutMovie) });
  const cutFrames = JSON.parse(run(qobz, ["info", cutMovie, "--json"]).out).frames;
  check(opened.opened && state.damaged, "the cut-off movie opens and is marked damaged");
  check(/damaged/.test(state.warning) && /cut off/.test(state.warning), `the page warns that the movie is cut off ("${state.warning}")`);
  check(opened.frames === cutFrames, `the page offers the ${cutFrames} whole frames (${opened.frames})`);
  check((await page.info()) === cutInfo.out + cutInfo.err, "the information panel says what `qobz info` says of the cut-off movie");
  await page.seekBar(cutFrames - 1);
  await compareFrame(cutMovie, cutFrames - 1, 0, 1, "last whole frame of the cut-off movie");
  await compareDigests(cutMovie, [], "cut-off movie");
  await page.seekBar(cutFrames - 1);
  await page.click("play");
  const ended = await tab.evaluate("qobzViewer.whenEnded()", 20000);
  check(ended === cutFrames - 1, `playing the cut-off movie ends on its last whole frame (${ended})`);

  opened = await page.open(notAMovie);
  state = await page.state();
  const textInfo = run(qobz, ["info", basename(notAMovie)], { cwd: dirname(notAMovie) });
  check(!opened.opened && /cannot open/.test(state.warning), `a file that is not a movie is refused with a warning ("${state.warning}")`);
  check((await page.info()) === textInfo.out + textInfo.err, "the information panel gives `qobz info`'s message");
  check(await tab.evaluate(`(() => {
      const shown = (id) => getComputedStyle(document.getElementById(id)).display !== "none";
      return !shown("picture") && shown("placeholder") && document.getElementById("play").disabled;
    })()`), "the page shows no picture, says there is nothing to show and offers no playback");

  // The page survives all of it and plays the sample again.
  opened = await page.open(sample);
  await page.seekBar(64);
  await compareFrame(sample, 64, 0, 1, "the sample again after the damaged files");
  opened = await page.open(sample);
  check(opened.opened && (await page.state()).index === 0, "choosing the same file again opens it again");

  check(tab.errors.length === 0, `no errors in the page or its worker: ${tab.errors.join(" | ")}`);

  if (args.speed) {
    console.log(`decode speed on ${args.speed}`);
    opened = await page.open(resolve(args.speed));
    let best = 0;
    let count = 0;
    for (let i = 0; i < 3; ++i) {
      const m = await tab.evaluate("qobzViewer.decodeSpeed()", 600000);
      best = Math.max(best, m.frames / m.seconds);
      count = m.frames;
    }
    console.log(`  page (WebAssembly in headless Chromium): ${count} frames, ${best.toFixed(1)} frames/s`);
    for (const kernels of ["all", "portable", "reference"]) {
      const nativeSpeed = run(reference, [resolve(args.speed), "--speed", "--kernels", kernels]).out.trim();
      console.log(`  native build of the same glue, ${kernels} kernels: ${nativeSpeed}`);
    }
    await compareDigests(resolve(args.speed), [], "speed movie");
    // Seeks through the page as a user makes them: from the seek bar's input to the picture shown.
    const times = [];
    let x = 12345;
    for (let i = 0; i < 30; ++i) {
      x = (x * 1103515245 + 12345) % 2147483648;
      const target = x % opened.frames;
      const ms = await tab.evaluate(`(() => {
        const t0 = performance.now();
        const s = document.getElementById("seek");
        s.value = "${target}";
        s.dispatchEvent(new Event("input"));
        return qobzViewer.whenShown(${target}).then(() => performance.now() - t0);
      })()`);
      times.push(ms);
    }
    times.sort((a, b) => a - b);
    console.log(`  seeks in the page: median ${times[15].toFixed(1)} ms, 95th percentile ${times[28].toFixed(1)} ms (30 random targets)`);
  }
} catch (error) {
  failures.push(String(error && error.stack ? error.stack : error));
  console.log(`  FAIL ${error && error.stack ? error.stack : error}`);
  if (tab) console.log("  page console:\n    " + tab.console.slice(-20).join("\n    "));
} finally {
  await browser.close();
  if (server) server.close();
}

const seconds = ((Date.now() - started) / 1000).toFixed(1);
if (failures.length) {
  console.log(`browser tests: ${failures.length} of ${checks} checks failed (${seconds} s)`);
  process.exit(1);
}
console.log(`browser tests: all ${checks} checks passed in ${seconds} s; screenshot in ${join(out, "viewer-playing.png")}`);
