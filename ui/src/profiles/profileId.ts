// Ids of custom profiles: "custom-" followed by a random version-4 UUID in its 36-character
// lower-case form. `crypto.randomUUID` exists only in secure contexts, which the page's origin need
// not be; the UUID is then built from `crypto.getRandomValues`, which every context has.

import { CUSTOM_PROFILE_PREFIX } from "./profiles";

export type UuidSource = Pick<Crypto, "getRandomValues"> & { randomUUID?: () => string };

/** A random version-4 UUID from 16 random bytes, with its version and variant bits set. */
export function uuidFromRandomValues(source: Pick<Crypto, "getRandomValues">): string {
  const bytes = source.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80; // variant 10xx
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function newCustomProfileId(source: UuidSource = globalThis.crypto): string {
  const uuid = typeof source.randomUUID === "function" ? source.randomUUID() : uuidFromRandomValues(source);
  return CUSTOM_PROFILE_PREFIX + uuid.toLowerCase();
}
