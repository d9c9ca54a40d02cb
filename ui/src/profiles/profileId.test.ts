import { describe, expect, it } from "vitest";
import { newCustomProfileId } from "./profileId";

const UUID_V4 = /^custom-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("newCustomProfileId", () => {
  it("builds a version-4 UUID from random bytes where randomUUID is missing", () => {
    const fill = (byte: number) => ({
      getRandomValues: <T extends ArrayBufferView | null>(array: T) => {
        (array as unknown as Uint8Array).fill(byte);
        return array;
      },
    });
    expect(newCustomProfileId(fill(0xff))).toBe("custom-ffffffff-ffff-4fff-bfff-ffffffffffff");
    expect(newCustomProfileId(fill(0x00))).toBe("custom-00000000-0000-4000-8000-000000000000");
    expect(newCustomProfileId({ getRandomValues: (a) => crypto.getRandomValues(a) })).toMatch(UUID_V4);
  });

  it("uses randomUUID where there is one, in lower case", () => {
    const source = { getRandomValues: crypto.getRandomValues.bind(crypto), randomUUID: () => "0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D" };
    expect(newCustomProfileId(source)).toBe("custom-0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d");
    expect(newCustomProfileId()).toMatch(UUID_V4);
  });
});
