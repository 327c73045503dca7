// Renders art/hero.svg to public/hero.jpg (1280 × 720 JPEG) with the system Chromium.
import { readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../e2e/support/chromium.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const svg = readFileSync(join(here, "hero.svg"), "utf8");
const out = join(here, "..", "public", "hero.jpg");
const quality = Number(process.env.HERO_QUALITY || 80);

const browser = await launchChromium({ viewport: { width: 1280, height: 720 } });
try {
  const page = await browser.context.newPage();
  await page.setContent(`<!doctype html><html><body style="margin:0;background:#000">${svg}</body></html>`);
  await page.screenshot({ path: out, type: "jpeg", quality, clip: { x: 0, y: 0, width: 1280, height: 720 } });
} finally {
  await browser.close();
}
console.log(`wrote ${out} (${statSync(out).size} bytes, quality ${quality})`);
