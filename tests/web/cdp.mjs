// A small driver for headless Chromium over the DevTools protocol, spoken through the pipe the
// browser opens on file descriptors 3 and 4 (--remote-debugging-pipe): no network port, no package
// beyond Node itself. Messages are JSON texts, each ended by a zero byte.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export class Browser {
  static launch({ executable = "/usr/bin/chromium", windowSize = "1280,960", extraFlags = [] } = {}) {
    const profile = mkdtempSync(join(tmpdir(), "qobz-web-profile-"));
    const flags = [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      "--autoplay-policy=no-user-gesture-required",
      `--window-size=${windowSize}`,
      `--user-data-dir=${profile}`,
      "--remote-debugging-pipe",
      ...extraFlags,
    ];
    // The sandbox cannot start for root; everyone else keeps it.
    if (typeof process.getuid === "function" && process.getuid() === 0) flags.push("--no-sandbox");
    const child = spawn(executable, [...flags, "about:blank"], {
      stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"],
    });
    return new Browser(child, profile);
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.calls = new Map();
    this.listeners = [];
    this.stderr = "";
    this.exited = false;
    let pending = Buffer.alloc(0);
    child.stdio[4].on("data", (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      let end;
      while ((end = pending.indexOf(0)) >= 0) {
        const text = pending.subarray(0, end).toString("utf8");
        pending = pending.subarray(end + 1);
        this.dispatch(JSON.parse(text));
      }
    });
    child.stderr.on("data", (chunk) => {
      this.stderr = (this.stderr + chunk.toString()).slice(-20000);
    });
    child.on("exit", () => {
      this.exited = true;
      for (const { reject } of this.calls.values()) reject(new Error("the browser exited\n" + this.stderr));
      this.calls.clear();
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const call = this.calls.get(message.id);
      if (!call) return;
      this.calls.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    for (const listener of this.listeners) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    if (this.exited) return Promise.reject(new Error("the browser has exited\n" + this.stderr));
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.calls.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + "\0");
    });
  }

  on(listener) {
    this.listeners.push(listener);
  }

  async newPage() {
    const { targetId } = await this.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await this.send("Target.attachToTarget", { targetId, flatten: true });
    const page = new Page(this, sessionId);
    await page.send("Page.enable");
    await page.send("Runtime.enable");
    await page.send("Log.enable");
    return page;
  }

  async close() {
    if (!this.exited) {
      try {
        await Promise.race([this.send("Browser.close"), new Promise((r) => setTimeout(r, 3000))]);
      } catch (error) {
        /* exiting */
      }
      if (!this.exited) this.child.kill("SIGKILL");
    }
    await new Promise((r) => (this.exited ? r() : this.child.on("exit", r)));
    // The browser's helper processes may still write into the profile for a moment.
    for (let attempt = 0; ; ++attempt) {
      try {
        rmSync(this.profile, { recursive: true, force: true });
        return;
      } catch (error) {
        if (attempt >= 50) throw error;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  }
}

export class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.errors = []; // uncaught exceptions and console errors of the page and its worker
    this.console = [];
    this.waiting = [];
    browser.on((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === "Runtime.exceptionThrown") {
        const d = m.params.exceptionDetails;
        this.errors.push((d.exception && d.exception.description) || d.text);
      } else if (m.method === "Runtime.consoleAPICalled") {
        const text = m.params.args.map((a) => (a.value !== undefined ? String(a.value) : a.description || "")).join(" ");
        this.console.push(`${m.params.type}: ${text}`);
        if (m.params.type === "error") this.errors.push(text);
      } else if (m.method === "Log.entryAdded") {
        if (m.params.entry.level === "error") this.errors.push(m.params.entry.text + " " + (m.params.entry.url || ""));
      }
      for (const w of this.waiting.slice()) {
        if (w.method === m.method) {
          this.waiting.splice(this.waiting.indexOf(w), 1);
          w.resolve(m.params);
        }
      }
    });
  }

  send(method, params = {}) {
    return this.browser.send(method, params, this.sessionId);
  }

  event(method) {
    return new Promise((resolve) => this.waiting.push({ method, resolve }));
  }

  async goto(url) {
    const loaded = this.event("Page.loadEventFired");
    const result = await this.send("Page.navigate", { url });
    if (result.errorText) throw new Error(`cannot load ${url}: ${result.errorText}`);
    await loaded;
  }

  // Evaluates an expression in the page (awaiting a promise it gives) and returns its value.
  async evaluate(expression, timeoutMs = 60000) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${timeoutMs} ms: ${expression}`)), timeoutMs);
    });
    try {
      const result = await Promise.race([
        this.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }),
        timeout,
      ]);
      if (result.exceptionDetails) {
        const d = result.exceptionDetails;
        throw new Error(`in the page: ${(d.exception && d.exception.description) || d.text}\n  while evaluating ${expression}`);
      }
      return result.result.value;
    } finally {
      clearTimeout(timer);
    }
  }

  async nodeId(selector) {
    const { root } = await this.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await this.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    if (!nodeId) throw new Error(`no element ${selector}`);
    return nodeId;
  }

  // Chooses a file in an <input type=file>, as the file picker does.
  async chooseFile(selector, path) {
    await this.send("DOM.setFileInputFiles", { files: [path], nodeId: await this.nodeId(selector) });
  }

  // Drags a file from outside the browser and drops it at (x, y).
  async dropFile(path, x, y) {
    const data = { items: [], files: [path], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await this.send("Input.dispatchDragEvent", { type, x, y, data });
    }
  }

  async screenshot() {
    const { data } = await this.send("Page.captureScreenshot", { format: "png" });
    return Buffer.from(data, "base64");
  }
}
