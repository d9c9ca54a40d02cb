// A static server for the built page, answering like the shell's asset protocol: the page document
// for "/" and for any path that names no file, the policy header on HTML responses only.
//
// Test sessions: a test registers what its page runs before the bundle (POST /__test__/session
// with the script's text, answered by an id); a page requested with the query `sv-session=ID`
// gets a same-origin script /__test__/ID.js put before its first script, which the page's policy
// admits as its own origin's.

import { createServer, type Server } from "node:http";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { randomUUID } from "node:crypto";
import { extname, join, normalize, sep } from "node:path";
import { documentPolicy } from "./policy";

const MIME: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".webp": "image/webp",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

export interface PageServer {
  origin: string;
  policy: string;
  close(): Promise<void>;
}

function bundlesOf(distDir: string): Buffer[] {
  const assets = join(distDir, "assets");
  return readdirSync(assets)
    .filter((name) => name.endsWith(".js"))
    .sort()
    .map((name) => readFileSync(join(assets, name)));
}

function fileFor(distDir: string, urlPath: string): string | undefined {
  let decoded: string;
  try {
    decoded = decodeURIComponent(urlPath.replace(/\/$/, ""));
  } catch {
    return undefined;
  }
  const candidate = normalize(join(distDir, decoded));
  if (candidate !== distDir && !candidate.startsWith(distDir + sep)) return undefined;
  try {
    return statSync(candidate).isFile() ? candidate : undefined;
  } catch {
    return undefined;
  }
}

/** The query parameter that names a page's test session. */
export const SESSION_PARAMETER = "sv-session";

function withSessionScript(document: Buffer, session: string): Buffer {
  const text = document.toString("utf8");
  const tag = `<script src="/__test__/${session}.js"></script>`;
  const at = text.indexOf("<script");
  return Buffer.from(at < 0 ? text.replace("</head>", `${tag}</head>`) : text.slice(0, at) + tag + text.slice(at));
}

/**
 * Serves `distDir` on a free loopback port; each of `mounts` (a path prefix ending in "/" to a
 * folder) serves that folder under its prefix, with its own index.html as the fallback. HTML goes
 * out with `programPolicy` as its policy header when given.
 */
export async function startPageServer(
  distDir: string,
  mounts: Record<string, string> = {},
  programPolicy?: string,
): Promise<PageServer> {
  const root = normalize(distDir);
  // The program's own header when it is known, else one built the program's way from the bundle.
  const policy = programPolicy ?? documentPolicy(bundlesOf(root));
  const sessions = new Map<string, string>();
  const server: Server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://localhost");
    let path = url.pathname;
    if (path === "/__test__/session" && request.method === "POST") {
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => {
        const id = randomUUID();
        sessions.set(id, Buffer.concat(chunks).toString("utf8"));
        response.writeHead(200, { "content-type": "text/plain" });
        response.end(id);
      });
      return;
    }
    const script = /^\/__test__\/([0-9a-f-]+)\.js$/.exec(path);
    if (script) {
      const text = sessions.get(script[1]);
      response.writeHead(text === undefined ? 404 : 200, { "content-type": "text/javascript", "cache-control": "no-store" });
      response.end(text ?? "");
      return;
    }
    let base = root;
    for (const [prefix, dir] of Object.entries(mounts)) {
      if (path.startsWith(prefix)) {
        base = normalize(dir);
        path = path.slice(prefix.length - 1);
      }
    }
    const file = fileFor(base, path) ?? join(base, "index.html");
    const type = MIME[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "content-type": type, "cache-control": "no-store" };
    let body: Buffer = readFileSync(file);
    if (type === "text/html") {
      headers["content-security-policy"] = policy;
      const session = url.searchParams.get(SESSION_PARAMETER);
      if (session && sessions.has(session)) body = withSessionScript(body, session);
    }
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("page server has no port");
  return {
    origin: `http://127.0.0.1:${address.port}`,
    policy,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
