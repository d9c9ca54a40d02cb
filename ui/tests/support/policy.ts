// The security policy the shell sends with the page document: its four configured directives plus
// a script-src of 'self' and the SHA-256 source of the very bundle that is served.

import { createHash } from "node:crypto";

/** Origin of the shell's command channel, named in connect-src. */
export const COMMAND_CHANNEL_ORIGIN = "http://ipc.localhost";

export const CONFIGURED_POLICY = [
  "default-src 'self'",
  `connect-src 'self' ipc: ${COMMAND_CHANNEL_ORIGIN}`,
  "img-src 'self' asset: data:",
  "style-src 'self' 'unsafe-inline'",
].join("; ");

export function scriptHashSource(bundle: Buffer | string): string {
  return `'sha256-${createHash("sha256").update(bundle).digest("base64")}'`;
}

/** The policy header of an HTML response, given the script bundles the page is built with. */
export function documentPolicy(bundles: (Buffer | string)[]): string {
  if (bundles.length === 0) return CONFIGURED_POLICY;
  return `${CONFIGURED_POLICY}; script-src 'self' ${bundles.map(scriptHashSource).join(" ")}`;
}
