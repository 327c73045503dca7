// Builds the page when dist/ is missing or older than any of the page's sources, so the browser tests and the
// benchmark always run the page as it is in the tree (a dist/ left from an earlier checkout is rebuilt).
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const FRONTEND_DIR = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const DIST_DIR = join(FRONTEND_DIR, "dist");

// The newest modification time below `path` (a file or a folder).
function newestBelow(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  let newest = info.mtimeMs;
  for (const name of readdirSync(path)) newest = Math.max(newest, newestBelow(join(path, name)));
  return newest;
}

export function ensureBuilt() {
  const built = join(DIST_DIR, "index.html");
  if (existsSync(built)) {
    const sources = ["src", "public", "index.html", "vite.config.ts", "package.json"].map((p) => join(FRONTEND_DIR, p));
    const newest = Math.max(...sources.filter((p) => existsSync(p)).map(newestBelow));
    if (statSync(built).mtimeMs >= newest) return;
  }
  const r = spawnSync("npm", ["run", "build"], { cwd: FRONTEND_DIR, stdio: "inherit" });
  if (r.status !== 0) throw new Error(`npm run build failed with status ${r.status}`);
}
