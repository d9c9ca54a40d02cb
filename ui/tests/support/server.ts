// A static server for the built page, answering like the shell's asset protocol: the page document
// for "/" and for any path that names no file, the policy header on HTML responses only.

import { createServer, type Server } from "node:http";
import { readdirSync, readFileSync, statSync } from "node:fs";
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

/**
 * Serves `distDir` on a free loopback port; each of `mounts` (a path prefix ending in "/" to a
 * folder) serves that folder under its prefix, with its own index.html as the fallback.
 */
export async function startPageServer(distDir: string, mounts: Record<string, string> = {}): Promise<PageServer> {
  const root = normalize(distDir);
  const policy = documentPolicy(bundlesOf(root));
  const server: Server = createServer((request, response) => {
    let path = new URL(request.url ?? "/", "http://localhost").pathname;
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
    if (type === "text/html") headers["content-security-policy"] = policy;
    response.writeHead(200, headers);
    response.end(readFileSync(file));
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
