// Page benchmark: sizes of the built script and style sheet (raw and gzip), and
// the time from navigation to the first paint that shows the launch bar, in
// headless Chromium at the launcher's window size. Reports; fails only when the
// script grows past its size budget.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { DIST_DIR, ensureBuilt, FRONTEND_DIR } from "../e2e/support/build.mjs";
import { launchChromium } from "../e2e/support/chromium.mjs";
import { serveStatic } from "../e2e/support/server.mjs";

const SCRIPT_GZIP_BUDGET = 200 * 1024;
const RUNS = Number(process.env.BENCH_RUNS || 7);

ensureBuilt();

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
const assets = readdirSync(join(DIST_DIR, "assets"));
const rows = [];
for (const name of assets) {
  const body = readFileSync(join(DIST_DIR, "assets", name));
  rows.push({ name, kind: name.endsWith(".js") ? "script" : name.endsWith(".css") ? "style" : "other", raw: body.length, gzip: gzipSync(body, { level: 9 }).length });
}
const hero = readFileSync(join(DIST_DIR, "hero.jpg")).length;

console.log("built assets");
for (const r of rows) console.log(`  ${r.kind.padEnd(6)} ${r.name.padEnd(28)} raw ${kib(r.raw).padStart(10)}  gzip ${kib(r.gzip).padStart(10)}`);
console.log(`  image  hero.jpg${" ".repeat(20)} raw ${kib(hero).padStart(10)}`);

// Records, inside the page, when the launch bar is first in the document and
// when the frame after that has been painted; performance.now() counts from
// the start of the navigation.
const PROBE = `
  (() => {
    window.__bench = {};
    const seen = () => {
      if (window.__bench.inserted !== undefined) return;
      if (!document.querySelector('[data-testid="launch-bar"]')) return;
      window.__bench.inserted = performance.now();
      requestAnimationFrame(() => setTimeout(() => { window.__bench.painted = performance.now(); }, 0));
    };
    new MutationObserver(seen).observe(document, { childList: true, subtree: true });
  })();
`;

const server = await serveStatic(DIST_DIR);
const browser = await launchChromium({ viewport: { width: 700, height: 600 } });
const samples = [];
try {
  for (let i = 0; i < RUNS + 1; i++) {
    const page = await browser.context.newPage();
    await page.addInitScript(PROBE);
    await page.goto(server.url, { waitUntil: "load" });
    await page.waitForFunction(() => window.__bench.painted !== undefined, null, { timeout: 10000 });
    // The art itself: when its bytes were in and when it was decoded and could paint. Until then the hero
    // block shows the art's own colours (a gradient in the style sheet), never an empty grey box.
    const art = await page.evaluate(async () => {
      const img = new Image();
      img.src = "/hero.jpg";
      await img.decode();
      return { artDecoded: performance.now(), artLoaded: performance.getEntriesByName(new URL("/hero.jpg", location.href).href)[0]?.responseEnd ?? null };
    });
    const m = await page.evaluate(() => ({
      ...window.__bench,
      fcp: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null,
      dcl: performance.getEntriesByType("navigation")[0]?.domContentLoadedEventEnd ?? null,
    }));
    Object.assign(m, art);
    await page.close();
    if (i > 0) samples.push(m); // the first run only warms the browser
  }
} finally {
  await browser.close();
  await server.close();
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const ms = (v) => (v === null || v === undefined ? "n/a" : `${v.toFixed(1)} ms`);
console.log(`navigation → launch bar (median of ${samples.length} runs, served from 127.0.0.1)`);
console.log(`  DOMContentLoaded       ${ms(median(samples.map((s) => s.dcl)))}`);
console.log(`  launch bar in document ${ms(median(samples.map((s) => s.inserted)))}`);
console.log(`  launch bar painted     ${ms(median(samples.map((s) => s.painted)))}`);
console.log(`  first contentful paint ${ms(median(samples.map((s) => s.fcp).filter((v) => v !== null)))}`);
console.log(`  hero art loaded        ${ms(median(samples.map((s) => s.artLoaded).filter((v) => v !== null)))}`);
console.log(`  hero art decoded       ${ms(median(samples.map((s) => s.artDecoded)))} (its colours show from the first paint)`);

const scriptGzip = rows.filter((r) => r.kind === "script").reduce((a, r) => a + r.gzip, 0);
console.log(`script gzip ${kib(scriptGzip)} of a ${kib(SCRIPT_GZIP_BUDGET)} budget (${FRONTEND_DIR})`);
if (scriptGzip > SCRIPT_GZIP_BUDGET) {
  console.error("script is over its size budget");
  process.exit(1);
}
