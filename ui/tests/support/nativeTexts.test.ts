import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { NATIVE_TEXTS } from "./nativeTexts";

const sourceRoot = resolve(__dirname, "../../../src");

describe("the fake shell's error texts", () => {
  it.each(Object.entries(NATIVE_TEXTS))("%s is the native constant's text with its HRESULT", (_, entry) => {
    const source = readFileSync(resolve(sourceRoot, entry.source), "utf8");
    const literal = new RegExp(`\\b${entry.constant}(?:\\[\\])?\\s*=\\s*"((?:[^"\\\\]|\\\\.)*)"`);
    const found = literal.exec(source.replace(/"\s*\n\s*"/g, ""));
    expect(found?.[1], `${entry.constant} in src/${entry.source}`).toBe(entry.text);
    expect(source).toMatch(new RegExp(`AppError::own\\(\\s*${entry.code},\\s*${entry.constant}\\s*\\)`));
  });
});
