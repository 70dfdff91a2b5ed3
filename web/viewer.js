// The viewer page: opens a movie, shows its pictures on a canvas and plays its sound through
// WebAudio, while decoder_worker.js decodes it with the library.
//
// Playing: the page asks the worker for the frames ahead of the one shown (a few at a time) and
// gives each frame a time on one timeline, frame k of the play at start + k / frame rate. That
// timeline is read from the audio clock (the sound device's own clock), so the sound of each frame
// is queued to start at its frame's time and every picture is shown when the device plays its
// sound: the pictures follow the sound, and the two cannot drift apart. A frame that arrives too
// late for its time is shown at once and its sound is cut to what is still ahead; when decoding
// falls far behind, the timeline starts over from the frame in hand.
"use strict";

(() => {
  const LOOKAHEAD_FRAMES = 8; // frames asked for ahead of the one shown
  const LOOKAHEAD_SECONDS = 0.5; // but no more than this much play time
  const START_DELAY = 0.08; // seconds from pressing play to the first frame's time
  const LATE_RESTART = 0.25; // seconds behind the timeline after which it starts over
  const GAPLESS = 0.02; // sound chunks closer than this to the previous one's end join it

  const $ = (id) => document.getElementById(id);
  const ui = {
    file: $("file"),
    fileName: $("file-name"),
    warning: $("warning"),
    stage: $("stage"),
    canvas: $("picture"),
    placeholder: $("placeholder"),
    play: $("play"),
    stepBack: $("step-back"),
    stepForward: $("step-forward"),
    loop: $("loop"),
    seek: $("seek"),
    time: $("time"),
    frame: $("frame"),
    videoTrack: $("video-track"),
    soundTrack: $("sound-track"),
    scale: $("scale"),
    smoothing: $("smoothing"),
    volume: $("volume"),
    summary: $("summary"),
    info: $("info"),
    dropTarget: $("drop-target"),
  };
  const context2d = ui.canvas.getContext("2d");

  let worker = null;
  let gen = 0; // requests of older generations are answered but not used
  let movie = null; // what "opened" said about the open movie
  let shown = null; // the frame on the canvas: {index, width, height, pixels, soundBytes}
  let playing = false;
  let seeking = null; // {target, sent} while a seek is on its way
  let seekQueued = null; // the latest seek target asked for while one is on its way
  let waiters = []; // promises of the test hook
  const stats = { decodeMs: 0, decoded: 0, late: 0, restarts: 0, sounds: 0 };

  // The play's frames: requested and not yet arrived (inFlight), arrived and not yet shown (queue).
  const play = {
    nextSeq: 0,
    nextIndex: 0,
    inFlight: 0,
    queue: [],
    endSeq: -1, // the seq the movie ended at (no loop), or -1
    startTime: 0, // timeline: frame seq `startSeq` is due at `startTime` on the clock
    startSeq: 0,
    soundEnd: 0, // clock time at which the last queued sound ends
    sources: new Set(),
    audioClock: false, // the timeline is read from the audio clock
  };

  // ---- the clock: the audio device's, or the page's when there is no sound device ----
  let audio = null;
  let gain = null;
  function ensureAudio() {
    if (audio === null && typeof AudioContext === "function") {
      try {
        audio = new AudioContext({ latencyHint: "interactive" });
        gain = audio.createGain();
        gain.gain.value = Number(ui.volume.value);
        gain.connect(audio.destination);
      } catch (error) {
        audio = null;
      }
    }
    if (audio !== null && audio.state === "suspended") audio.resume();
  }
  function audioRunning() {
    return audio !== null && audio.state === "running";
  }
  // The clock of the current play, chosen when its timeline starts: the audio clock when the sound
  // device runs then, the page's otherwise (the two are never mixed within one timeline).
  function now() {
    if (play.audioClock) {
      // The time of the sound the listener hears now.
      return audio.currentTime - (audio.baseLatency || 0) - (audio.outputLatency || 0);
    }
    return performance.now() / 1000;
  }
  // Frames per second of the play; a movie without a usable rate plays at 15.
  function rate() {
    return movie && movie.frameRate > 0 && isFinite(movie.frameRate) ? movie.frameRate : 15;
  }
  function frameTime(seq) {
    return play.startTime + (seq - play.startSeq) / rate();
  }

  // ---- worker messages ----
  // A worker whose module has stopped is replaced by a fresh one, so the next movie opens again.
  function startWorker() {
    if (worker !== null) worker.terminate();
    worker = new Worker("decoder_worker.js");
    worker.onmessage = received;
    worker.onerror = (event) => {
      warn("The decoder could not run: " + (event.message || "unknown error"));
    };
  }
  function received(event) {
    const m = event.data;
    switch (m.type) {
      case "opened":
        if (m.gen === gen) opened(m);
        break;
      case "frame":
        if (m.gen === gen) arrived(m);
        break;
      case "digests":
      case "speed":
        settle((w) => w.kind === m.type, m);
        break;
      case "failed":
        stopPlaying();
        ++gen;
        seeking = seekQueued = null;
        setEnabled(false);
        settle(() => true, null);
        if (m.fatal) {
          // A fresh worker would fail the same way.
          warn("The movie cannot be played here: " + m.message + ".");
          break;
        }
        warn("The decoder stopped working: " + m.message + "\nOpen a movie to start again.");
        startWorker();
        break;
    }
  }
  startWorker();

  function request(message, transfer) {
    worker.postMessage(message, transfer || []);
  }

  // ---- opening ----
  function openFile(file) {
    if (!file) return;
    stopPlaying();
    ++gen;
    movie = null;
    shown = null;
    seeking = seekQueued = null;
    ui.fileName.textContent = file.name + " (reading\u2026)";
    ui.info.textContent = "Reading " + file.name + "\u2026";
    ui.summary.replaceChildren();
    ui.canvas.hidden = true;
    ui.placeholder.hidden = false;
    ui.placeholder.textContent = "Reading " + file.name + "\u2026";
    warn(null);
    setEnabled(false);
    const myGen = gen;
    file.arrayBuffer().then(
      (buffer) => {
        if (myGen !== gen) return;
        request({ type: "open", gen, name: file.name, buffer }, [buffer]);
      },
      (error) => {
        warn("The file cannot be read: " + error);
      }
    );
  }

  function opened(m) {
    movie = m;
    ui.fileName.textContent = m.name + " (" + m.bytes.toLocaleString("en") + " bytes)";
    const report = m.info;
    ui.info.textContent = (report.text || "") + (report.errors || "");
    describe(m);
    const problems = [];
    if (!m.opened) {
      const said = (report.errors || "").trim();
      problems.push("The library cannot open this file" + (said ? ": " + said.replace(/^qobz: /gm, "") : "."));
    } else if (m.damaged) {
      const j = report.json;
      const cutOff = j && j.warnings.some((w) => /end|cut|past/.test(w));
      problems.push(
        "This movie is damaged" +
          (cutOff ? " (the file is cut off)" : "") +
          ": only what the library could read is shown, " +
          m.frames +
          (m.frames === 1 ? " whole frame." : " whole frames.")
      );
      const warnings = (report.json && report.json.warnings) || [];
      for (const w of warnings.slice(0, 5)) problems.push("\u2022 " + w);
      if (warnings.length > 5) problems.push("\u2022 \u2026 and " + (warnings.length - 5) + " more in the information below");
    } else {
      // A visible size that cannot be used is passed over: the whole coded picture is shown.
      const warnings = (report.json && report.json.warnings) || [];
      for (const w of warnings.filter((w) => /the visible size in its info/.test(w))) problems.push(w);
    }
    if (m.opened && m.videos.every((v) => v.width === 0)) problems.push("The movie has no picture that can be shown.");
    if (m.opened && m.frames === 0) problems.push("The movie holds no whole frame.");
    warn(problems.length ? problems.join("\n") : null);
    fillTracks(ui.videoTrack, m.videos, m.video, (v, i) =>
      v.width > 0 ? "track " + i + ": " + v.width + "x" + v.height : "track " + i + ": cannot be shown"
    );
    fillTracks(ui.soundTrack, m.sounds, m.sound, (s, i) => {
      const coding = s.coding === 0 ? "PCM" : s.coding === 1 ? "ADPCM" : "unknown coding";
      return "track " + i + ": " + coding + ", " + s.channels + " ch, " + s.sampleRate + " Hz, " + s.bitsPerSample + " bit";
    });
    ui.seek.max = String(Math.max(0, m.frames - 1));
    ui.seek.value = "0";
    setEnabled(m.opened && m.frames > 0);
    if (!m.opened || m.frames === 0) {
      ui.canvas.hidden = true;
      ui.placeholder.hidden = false;
      ui.placeholder.textContent = "Nothing to show: " + (m.opened ? "the movie holds no whole frame." : "this is not a movie the library can open.");
    }
    updateReadouts();
    settle((w) => w.kind === "opened", m);
  }

  function fillTracks(select, tracks, chosen, label) {
    select.replaceChildren();
    const none = document.createElement("option");
    none.value = "-1";
    none.textContent = "none";
    select.append(none);
    tracks.forEach((t, i) => {
      const option = document.createElement("option");
      option.value = String(i);
      option.textContent = label(t, i);
      select.append(option);
    });
    select.value = String(chosen);
  }

  function describe(m) {
    const rows = [];
    const j = m.info.json;
    rows.push(["File", m.name + ", " + m.bytes.toLocaleString("en") + " bytes"]);
    if (j) {
      if (j.name !== null) rows.push(["Name", j.name]);
      rows.push(["Frames", m.frames + (j.frameRate ? " at " + j.frameRate + " frames/s" : "")]);
      if (j.durationSeconds !== null && isFinite(j.durationSeconds)) rows.push(["Duration", clock(j.durationSeconds)]);
      rows.push(["Tracks", m.videos.length + " video, " + m.sounds.length + " sound"]);
      if (j.ring) {
        rows.push([
          "Smallest ring",
          j.ring.smallestSectors === null ? "none plays it from disk" : j.ring.smallestSectors + " sectors",
        ]);
      }
      rows.push(["Warnings", j.warnings.length ? String(j.warnings.length) : "none"]);
    }
    const k = m.keyFrames;
    if (k.count > 0) {
      rows.push(["Key frames", k.count + " (" + k.first.join(", ") + (k.count > k.first.length ? ", \u2026" : "") + ")"]);
    }
    ui.summary.replaceChildren();
    for (const [key, value] of rows) {
      const dt = document.createElement("dt");
      dt.textContent = key;
      const dd = document.createElement("dd");
      dd.textContent = value;
      ui.summary.append(dt, dd);
    }
  }

  // ---- frames arriving ----
  function arrived(m) {
    if (m.end) {
      if (seeking !== null) seekDone();
      else endOfMovie(m);
      return;
    }
    stats.decodeMs += m.decodeMs;
    ++stats.decoded;
    const frame = {
      index: m.index,
      seq: m.seq,
      width: m.width,
      height: m.height,
      pixels: m.pixels,
      soundBytes: m.soundBytes,
      source: null,
    };
    if (seeking !== null || m.reselected || shown === null) {
      // A seek, a step, a change of tracks or the first frame: shown now.
      show(frame);
      if (seeking !== null) seekDone();
      else settleShown();
      return;
    }
    // A frame of the play; while paused it waits in the queue for the play to go on.
    --play.inFlight;
    play.queue.push(frame);
    if (playing) {
      schedule(frame);
      requestAhead();
    }
  }

  function seekDone() {
    seeking = null;
    if (seekQueued !== null) {
      const target = seekQueued;
      seekQueued = null;
      seekTo(target);
      return;
    }
    if (playing) restartPlay();
    settleShown();
  }

  // The library found the end before the frame count said (a damaged movie): the frames asked for
  // after it are forgotten (a new generation), those already here keep their place.
  function endOfMovie(m) {
    ++gen;
    play.inFlight = 0;
    if (ui.loop.checked && movie.frames > 0) {
      // The movie starts again at the seq the end was found at, so the timeline goes on.
      play.inFlight = 1;
      play.nextIndex = 1;
      request({ type: "frame", gen, seq: m.seq, index: 0 });
      play.nextSeq = m.seq + 1;
    } else {
      play.endSeq = m.seq;
    }
  }

  // ---- showing ----
  function show(frame) {
    if (frame.pixels && frame.width > 0) {
      if (ui.canvas.width !== frame.width || ui.canvas.height !== frame.height) {
        ui.canvas.width = frame.width;
        ui.canvas.height = frame.height;
        applyScale();
      }
      context2d.putImageData(new ImageData(new Uint8ClampedArray(frame.pixels), frame.width, frame.height), 0, 0);
      ui.canvas.hidden = false;
      ui.placeholder.hidden = true;
    } else {
      ui.canvas.hidden = true;
      ui.placeholder.hidden = false;
      ui.placeholder.textContent = "No video track chosen.";
    }
    shown = frame;
    updateReadouts();
  }

  function clock(seconds) {
    if (!isFinite(seconds) || seconds < 0) seconds = 0;
    const minutes = Math.floor(seconds / 60);
    const rest = seconds - minutes * 60;
    return minutes + ":" + (rest < 10 ? "0" : "") + rest.toFixed(2);
  }

  function updateReadouts() {
    const frames = movie ? movie.frames : 0;
    const rate = movie && movie.frameRate > 0 ? movie.frameRate : 0;
    const index = shown ? shown.index : 0;
    ui.time.textContent = clock(rate ? index / rate : 0) + " / " + clock(rate ? frames / rate : 0);
    ui.frame.textContent = "frame " + index + " / " + frames;
    if (seeking === null && seekQueued === null && document.activeElement !== ui.seek) ui.seek.value = String(index);
    ui.play.textContent = playing ? "Pause" : "Play";
  }

  // The canvas keeps the picture's own size; the page scales it: by a whole factor, or to fit the
  // stage (as wide as it is, at most three quarters of the window's height).
  function applyScale() {
    let scale = Number(ui.scale.value);
    if (ui.scale.value === "fit") {
      const width = ui.stage.clientWidth || ui.canvas.width;
      scale = Math.min(width / ui.canvas.width, (0.75 * window.innerHeight) / ui.canvas.height);
      if (!(scale > 0)) scale = 1;
    }
    ui.canvas.style.width = Math.round(ui.canvas.width * scale) + "px";
    ui.canvas.style.height = Math.round(ui.canvas.height * scale) + "px";
    ui.canvas.classList.toggle("smooth", ui.smoothing.value === "smooth");
  }
  window.addEventListener("resize", applyScale);

  // ---- sound ----
  function soundBuffer(bytes) {
    if (!audio || !bytes || movie.sound < 0) return null;
    const format = movie.sounds[movie.sound];
    const channels = format.channels;
    const sampleBytes = format.bitsPerSample / 8;
    if (!(channels >= 1 && channels <= 8) || !(sampleBytes === 1 || sampleBytes === 2)) return null;
    if (format.sampleRate < 3000 || format.sampleRate > 768000) return null;
    const frames = Math.floor(bytes.byteLength / (channels * sampleBytes));
    if (frames === 0) return null;
    const buffer = audio.createBuffer(channels, frames, format.sampleRate);
    const view = new DataView(bytes);
    for (let c = 0; c < channels; ++c) {
      const out = buffer.getChannelData(c);
      if (sampleBytes === 2) {
        for (let i = 0, at = c * 2; i < frames; ++i, at += channels * 2) out[i] = view.getInt16(at, true) / 32768;
      } else {
        for (let i = 0, at = c; i < frames; ++i, at += channels) out[i] = (view.getUint8(at) - 128) / 128;
      }
    }
    return buffer;
  }

  // Queues the frame's sound to start at the frame's time (or where the sound before it ends, when
  // that is close enough for the two to join without a gap).
  function schedule(frame) {
    if (!play.audioClock || !audioRunning()) return;
    const buffer = soundBuffer(frame.soundBytes);
    if (!buffer) return;
    let start = frameTime(frame.seq) + (audio.baseLatency || 0) + (audio.outputLatency || 0);
    if (Math.abs(play.soundEnd - start) < GAPLESS) start = play.soundEnd;
    let offset = 0;
    if (start < audio.currentTime) {
      offset = audio.currentTime - start;
      start = audio.currentTime;
      if (offset >= buffer.duration) return;
    }
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(gain);
    source.start(start, offset);
    ++stats.sounds;
    play.soundEnd = start + buffer.duration - offset;
    frame.source = source;
    play.sources.add(source);
    source.onended = () => play.sources.delete(source);
  }

  function silence() {
    for (const source of play.sources) {
      try {
        source.stop();
      } catch (error) {
        /* already stopped */
      }
    }
    play.sources.clear();
    for (const frame of play.queue) frame.source = null;
    play.soundEnd = 0;
  }

  // ---- playing ----
  function requestAhead() {
    if (!playing || seeking !== null || play.endSeq >= 0) return;
    const ahead = Math.max(1, Math.min(LOOKAHEAD_FRAMES, Math.round(LOOKAHEAD_SECONDS * rate())));
    while (play.inFlight + play.queue.length < ahead) {
      if (play.nextIndex >= movie.frames) {
        if (!ui.loop.checked) {
          play.endSeq = play.nextSeq;
          return;
        }
        play.nextIndex = 0;
      }
      request({ type: "frame", gen, seq: play.nextSeq, index: play.nextIndex });
      ++play.nextSeq;
      ++play.nextIndex;
      ++play.inFlight;
    }
  }

  // Starts the timeline at the frame shown and asks for what follows it; frames already queued
  // (after a pause) keep their place.
  function restartPlay() {
    silence();
    play.audioClock = audioRunning();
    const base = shown ? shown.seq : 0;
    play.startSeq = base;
    play.startTime = now() + START_DELAY - 1 / rate();
    if (play.queue.length === 0 && play.inFlight === 0) {
      play.nextSeq = base + 1;
      play.nextIndex = (shown ? shown.index : 0) + 1;
      play.endSeq = -1;
    }
    for (const frame of play.queue) schedule(frame);
    requestAhead();
    if (!ticking) {
      ticking = true;
      requestAnimationFrame(tick);
    }
  }

  let ticking = false;
  function tick() {
    if (!playing) {
      ticking = false;
      return;
    }
    const t = now();
    let due = null;
    while (play.queue.length && frameTime(play.queue[0].seq) <= t) due = play.queue.shift();
    if (due) {
      if (t - frameTime(due.seq) > 1 / rate()) ++stats.late;
      show(due);
    }
    if (!due && play.queue.length === 0 && play.inFlight > 0 && shown && t - frameTime(shown.seq + 1) > LATE_RESTART) {
      // Decoding has fallen far behind: the next frame starts the timeline again when it arrives.
      ++stats.restarts;
      play.startSeq = shown.seq + 1;
      play.startTime = t + START_DELAY;
    }
    if (play.endSeq >= 0 && play.queue.length === 0 && play.inFlight === 0 && shown && t >= frameTime(shown.seq + 1)) {
      stopPlaying();
      settle((w) => w.kind === "ended", shown.index);
      ticking = false;
      return;
    }
    requestAhead();
    requestAnimationFrame(tick);
  }

  function startPlaying(withoutWaiting) {
    if (!movie || !movie.opened || movie.frames === 0 || playing) return;
    ensureAudio();
    if (!withoutWaiting && audio !== null && !audioRunning()) {
      // The sound device is starting: the play begins on its clock once it runs (or on the page's
      // clock if it has not started within a moment).
      playing = true;
      updateReadouts();
      const myGen = gen;
      const started = audio.resume().catch(() => {});
      const waited = new Promise((resolve) => setTimeout(resolve, 300));
      Promise.race([started, waited]).then(() => {
        if (!playing || gen !== myGen) return;
        playing = false;
        startPlaying(true);
      });
      return;
    }
    if (shown && shown.index + 1 >= movie.frames && !ui.loop.checked) {
      // At the end: play from the start.
      playing = true;
      seekTo(0);
      updateReadouts();
      return;
    }
    playing = true;
    // Frames already asked for belong to the old timeline unless they follow the frame shown.
    if (play.queue.length && play.queue[0].seq !== (shown ? shown.seq + 1 : 0)) dropPlay();
    restartPlay();
    updateReadouts();
  }

  function stopPlaying() {
    if (!playing) return;
    playing = false;
    silence();
    updateReadouts();
  }

  // Forgets the frames of the play: they are answered under the old generation and dropped.
  function dropPlay() {
    silence();
    ++gen;
    play.queue = [];
    play.inFlight = 0;
    play.endSeq = -1;
  }

  // ---- seeking and stepping ----
  function seekTo(index) {
    if (!movie || !movie.opened || movie.frames === 0) return;
    index = Math.max(0, Math.min(movie.frames - 1, Math.floor(index)));
    if (seeking !== null) {
      seekQueued = index;
      return;
    }
    dropPlay();
    const seq = (shown ? shown.seq : 0) + 1;
    seeking = { target: index };
    request({ type: "frame", gen, seq, index });
  }

  function step(delta) {
    if (!movie || !shown) return;
    stopPlaying();
    const target = shown.index + delta;
    if (target < 0 || target >= movie.frames) return;
    if (delta === 1 && play.queue.length && play.queue[0].index === target && seeking === null) {
      show(play.queue.shift());
      settleShown();
      return;
    }
    seekTo(target);
  }

  function selectTracks() {
    if (!movie || !movie.opened) return;
    const video = Number(ui.videoTrack.value);
    const sound = Number(ui.soundTrack.value);
    dropPlay();
    movie.video = video;
    movie.sound = sound;
    seeking = { target: shown ? shown.index : 0 };
    request({ type: "select", gen, video, sound, seq: shown ? shown.seq : 0 });
  }

  // ---- controls ----
  function setEnabled(on) {
    for (const control of [ui.play, ui.stepBack, ui.stepForward, ui.seek, ui.videoTrack, ui.soundTrack]) {
      control.disabled = !on;
    }
  }

  function warn(text) {
    ui.warning.hidden = !text;
    ui.warning.textContent = text || "";
  }

  ui.file.addEventListener("change", () => {
    openFile(ui.file.files[0]);
    ui.file.value = ""; // so that choosing the same file again opens it again
  });
  ui.play.addEventListener("click", () => (playing ? stopPlaying() : startPlaying()));
  ui.stepBack.addEventListener("click", () => step(-1));
  ui.stepForward.addEventListener("click", () => step(1));
  ui.seek.addEventListener("input", () => seekTo(Number(ui.seek.value)));
  ui.videoTrack.addEventListener("change", selectTracks);
  ui.soundTrack.addEventListener("change", selectTracks);
  ui.scale.addEventListener("change", applyScale);
  ui.smoothing.addEventListener("change", applyScale);
  ui.volume.addEventListener("input", () => {
    if (gain) gain.gain.value = Number(ui.volume.value);
  });

  document.addEventListener("keydown", (event) => {
    if (event.target instanceof HTMLInputElement && event.target.type !== "range" && event.target.type !== "checkbox") return;
    if (event.target instanceof HTMLSelectElement) return;
    if (!movie || !shown) return;
    const perSecond = rate();
    const keys = {
      " ": () => (playing ? stopPlaying() : startPlaying()),
      ",": () => step(-1),
      ".": () => step(1),
      ArrowLeft: () => seekTo(shown.index - 10 * perSecond),
      ArrowRight: () => seekTo(shown.index + 10 * perSecond),
      ArrowDown: () => seekTo(shown.index - 60 * perSecond),
      ArrowUp: () => seekTo(shown.index + 60 * perSecond),
      Home: () => seekTo(0),
      End: () => seekTo(movie.frames - 1),
      l: () => (ui.loop.checked = !ui.loop.checked),
    };
    const action = keys[event.key];
    if (action) {
      event.preventDefault();
      action();
    }
  });

  // Drag and drop anywhere on the page.
  let dragDepth = 0;
  document.addEventListener("dragenter", (event) => {
    event.preventDefault();
    ++dragDepth;
    ui.dropTarget.hidden = false;
  });
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("dragleave", () => {
    if (--dragDepth <= 0) {
      dragDepth = 0;
      ui.dropTarget.hidden = true;
    }
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    dragDepth = 0;
    ui.dropTarget.hidden = true;
    const files = event.dataTransfer ? event.dataTransfer.files : null;
    if (files && files.length) openFile(files[0]);
  });

  // ---- what scripts (and the browser tests) can ask the page ----
  function settle(match, value) {
    const keep = [];
    for (const w of waiters) {
      if (match(w)) w.resolve(value);
      else keep.push(w);
    }
    waiters = keep;
  }
  function settleShown() {
    if (seeking === null && seekQueued === null && shown) settle((w) => w.kind === "shown" && w.index === shown.index, shown.index);
  }
  function waitFor(kind, index) {
    return new Promise((resolve) => waiters.push({ kind, index, resolve }));
  }

  window.qobzViewer = {
    openFile,
    // Resolves with the "opened" report once the next movie is open.
    whenOpened: () => waitFor("opened"),
    // Resolves once frame `index` is on the canvas after a seek or step.
    whenShown: (index) =>
      shown && shown.index === index && seeking === null && seekQueued === null ? Promise.resolve(index) : waitFor("shown", index),
    whenEnded: () => waitFor("ended"),
    state: () => ({
      opened: !!(movie && movie.opened),
      damaged: !!(movie && movie.damaged),
      frames: movie ? movie.frames : 0,
      frameRate: movie ? movie.frameRate : 0,
      index: shown ? shown.index : -1,
      playing,
      seeking: seeking !== null,
      audioClock: playing ? play.audioClock : audioRunning(),
      audioTime: audio ? audio.currentTime : 0,
      warning: ui.warning.hidden ? "" : ui.warning.textContent,
      video: movie ? movie.video : -1,
      sound: movie ? movie.sound : -1,
      stats: Object.assign({}, stats),
    }),
    // The frame on the canvas, as the canvas holds it, and its sound as the library delivered it.
    canvasPixels: () => {
      if (ui.canvas.hidden) return null;
      return context2d.getImageData(0, 0, ui.canvas.width, ui.canvas.height).data;
    },
    frameSound: () => (shown && shown.soundBytes ? new Uint8Array(shown.soundBytes.slice(0)) : null),
    // Fingerprints of every frame (see web/glue/web_digest.h) and the decoding time of the whole movie.
    digests: () => {
      stopPlaying();
      dropPlay();
      seeking = seekQueued = null;
      const p = waitFor("digests");
      request({ type: "digests" });
      return p.then((m) => {
        shown = null; // the worker now stands on the last frame
        return m;
      });
    },
    decodeSpeed: () => {
      stopPlaying();
      dropPlay();
      seeking = seekQueued = null;
      const p = waitFor("speed");
      request({ type: "speed" });
      return p.then((m) => {
        shown = null;
        return m;
      });
    },
    seek: seekTo,
  };
})();
