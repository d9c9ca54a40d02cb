import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, inject, it } from "vitest";
import { openPage, scriptHashSource, usePageBrowser } from "../support";

const browser = usePageBrowser();

describe("the page's security policy", () => {
  // The program as built: the header its serve_asset sends with the page, on the bundle it embeds.
  it.runIf(inject("programPolicy") !== null && process.env.SV_UI_DIST !== undefined)(
    "is the program's own header, which admits the bundle it embeds and nothing inline",
    () => {
      const policy = inject("programPolicy")!;
      const assets = join(process.env.SV_UI_DIST!, "assets");
      const bundles = readdirSync(assets).filter((name) => name.endsWith(".js"));
      expect(bundles).toHaveLength(1);
      const hash = scriptHashSource(readFileSync(join(assets, bundles[0])));
      const [head, scripts] = policy.split("; script-src ");
      expect(head).toBe(
        "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' asset: data:; " +
          "style-src 'self' 'unsafe-inline'",
      );
      expect(scripts).toBe(`'self' ${hash}`);
    },
  );

  it("is sent with the document and names the served bundle's hash in script-src", async () => {
    const response = await fetch(inject("pageOrigin") + "/");
    const policy = response.headers.get("content-security-policy") ?? "";
    expect(policy).toBe(inject("pagePolicy"));
    expect(policy).toMatch(/^default-src 'self'; connect-src 'self' ipc: http:\/\/ipc\.localhost; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
    const styleSheet = (await response.text()).match(/href="(\/assets\/index-[^"]+\.css)"/)![1];
    const css = await fetch(inject("pageOrigin") + styleSheet);
    expect(css.headers.get("content-type")).toBe("text/css");
    expect(css.headers.get("content-security-policy")).toBeNull();
  });

  it("runs the bundle but blocks an inline script and remote images, and admits data images", async () => {
    const app = await openPage(browser());
    try {
      const { page } = app;
      expect(await page.locator(".brand").textContent()).toBe("Sonvexa"); // the bundle ran
      const outcome = await page.evaluate(async () => {
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true";
        document.head.append(script);
        const load = (src: string) =>
          new Promise<string>((resolve) => {
            const image = new Image();
            image.onload = () => resolve("loaded");
            image.onerror = () => resolve("refused");
            image.src = src;
          });
        return {
          inlineRan: (window as any).__inlineRan === true,
          dataImage: await load(
            "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7",
          ),
          remoteImage: await load("http://remote.invalid/picture.png"),
        };
      });
      expect(outcome).toEqual({ inlineRan: false, dataImage: "loaded", remoteImage: "refused" });
      const violations = await app.violations();
      expect(violations).toContain("script-src-elem inline");
      expect(violations).toContain("img-src http://remote.invalid/picture.png");
    } finally {
      await app.close();
    }
  });
});
