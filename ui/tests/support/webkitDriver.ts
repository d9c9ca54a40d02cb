// WebKitGTK, the engine the desktop program ships, for the page tests: Debian's WebKitWebDriver
// drives the MiniBrowser of libwebkit2gtk-4.1 (started with --automation) under a private Xvfb.
// A driver serves one session at a time, and reduced motion is a GTK setting of the browser
// process (gtk-enable-animations=false): so each test file starts its own display and, on it, a
// driver per motion preference when it first needs one, each with its own XDG_CONFIG_HOME (where a
// GTK style sheet shrinks MiniBrowser's tool bar, so that the window can be as narrow as the page's
// smallest size). A display of its own per file keeps the files' windows apart: on a shared one, a
// window mapped or closed under the display's pointer gets pointer events at that pointer, which
// reach a page of another file in the middle of its drag.

import { spawn, type ChildProcess } from "node:child_process";
import { accessSync, closeSync, constants, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";

export interface WebKitDisplay {
  /** The X display the browsers run on. */
  display: string;
  /** The MiniBrowser to start. */
  browser: string;
  close(): Promise<void>;
}

export interface WebKitDriver {
  url: string;
  /** The last lines the driver and its browsers wrote. */
  logTail(): string;
  close(): void;
}

const MINIBROWSER_DIRS = ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1", "/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1"];

function executable(path: string): boolean {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

function findOnPath(name: string): string {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    if (executable(join(dir, name))) return join(dir, name);
  }
  throw new Error(`no ${name} on PATH (install the Debian packages of tools/ci/debian-packages.txt)`);
}

export function findMiniBrowser(): string {
  const fromSetting = process.env.SV_MINIBROWSER;
  if (fromSetting) return fromSetting;
  for (const dir of MINIBROWSER_DIRS) if (executable(join(dir, "MiniBrowser"))) return join(dir, "MiniBrowser");
  throw new Error("no MiniBrowser of libwebkit2gtk-4.1-0 (set SV_MINIBROWSER)");
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const address = probe.address();
      const port = typeof address === "object" && address ? address.port : 0;
      probe.close(() => resolve(port));
    });
  });
}

/**
 * Starts Xvfb on a free display; resolves with the display name once the server accepts clients.
 * -noreset: by default the server resets when its last client leaves, and a browser that connects
 * in that moment cannot open the display (between two tests' sessions, now and then).
 */
function startXvfb(): Promise<{ display: string; process: ChildProcess }> {
  return new Promise((resolve, reject) => {
    const xvfb = spawn(findOnPath("Xvfb"), ["-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let text = "";
    xvfb.stdio[3]!.on("data", (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve({ display: `:${text.trim()}`, process: xvfb });
    });
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it took a display`)));
  });
}

async function waitForDriver(url: string, driver: ChildProcess): Promise<void> {
  let ended = false;
  driver.once("exit", () => (ended = true));
  for (let attempt = 0; attempt < 200; attempt++) {
    if (ended) throw new Error("WebKitWebDriver ended at start");
    try {
      const reply = await fetch(`${url}/status`);
      if (reply.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`WebKitWebDriver at ${url} does not answer`);
}

/** The MiniBrowser to start; throws when it or WebKitWebDriver is missing. */
export function findWebKitTools(): string {
  const browser = findMiniBrowser();
  findOnPath("WebKitWebDriver");
  return browser;
}

/** Starts a display for the browsers of one test file. */
export async function startWebKitDisplay(): Promise<WebKitDisplay> {
  const browser = findWebKitTools();
  const xvfb = await startXvfb();
  return {
    display: xvfb.display,
    browser,
    close: async () => {
      xvfb.process.kill("SIGTERM");
    },
  };
}

/** Starts a WebKitWebDriver on `display` whose browsers allow motion or ask for reduced motion. */
export async function startWebKitDriver(display: string, reducedMotion: boolean): Promise<WebKitDriver> {
  const config = mkdtempSync(join(tmpdir(), "sv-webkit-"));
  mkdirSync(join(config, "gtk-3.0"), { recursive: true });
  writeFileSync(
    join(config, "gtk-3.0", "settings.ini"),
    `[Settings]\ngtk-enable-animations=${reducedMotion ? "false" : "true"}\ngtk-font-name=Sans 5\n`,
  );
  writeFileSync(
    join(config, "gtk-3.0", "gtk.css"),
    "* { min-width: 0; min-height: 0; padding: 0; margin: 0; font-size: 5px; }\n" +
      "button, entry { min-width: 4px; }\nimage { -gtk-icon-transform: scale(0.3); }\n",
  );
  const port = await freePort();
  // What the driver and the browsers it starts write goes to a log, shown when a session fails to
  // start; the driver leads a process group of its own, so that closing it ends its browsers too.
  const logPath = join(config, "driver.log");
  const log = openSync(logPath, "w");
  const driver = spawn(findOnPath("WebKitWebDriver"), [`--port=${port}`, "--host=127.0.0.1"], {
    stdio: ["ignore", log, log],
    detached: true,
    env: { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: config, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1" },
  });
  closeSync(log);
  const logTail = () => {
    try {
      return readFileSync(logPath, "utf8").split("\n").slice(-20).join("\n");
    } catch {
      return "";
    }
  };
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    process.off("exit", close);
    try {
      process.kill(-driver.pid!, "SIGKILL");
    } catch {
      // already ended
    }
    rmSync(config, { recursive: true, force: true });
  };
  // A worker that ends without its afterAll (a crash, a kill) takes its drivers and browsers along.
  process.once("exit", close);
  const url = `http://127.0.0.1:${port}`;
  try {
    await waitForDriver(url, driver);
  } catch (error) {
    close();
    throw error;
  }
  return { url, logTail, close };
}
