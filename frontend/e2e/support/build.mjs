// Builds the page when dist/ is missing, so the browser tests and the benchmark can run on a fresh tree.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const FRONTEND_DIR = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const DIST_DIR = join(FRONTEND_DIR, "dist");

export function ensureBuilt() {
  if (existsSync(join(DIST_DIR, "index.html"))) return;
  const r = spawnSync("npm", ["run", "build"], { cwd: FRONTEND_DIR, stdio: "inherit" });
  if (r.status !== 0) throw new Error(`npm run build failed with status ${r.status}`);
}
