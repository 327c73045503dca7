import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The launcher serves the page from its own URL scheme; plain same-origin tags
// avoid CORS-mode fetches that custom schemes may not answer.
function dropCrossorigin(): Plugin {
  return {
    name: "vessa-drop-crossorigin",
    enforce: "post",
    transformIndexHtml(html) {
      return html.replace(/\s+crossorigin(=("[^"]*"|'[^']*'))?/g, "");
    },
  };
}

export default defineConfig({
  // Relative asset paths work both at the web root of the launcher's scheme and
  // when the folder is opened from anywhere else.
  base: "./",
  plugins: [react(), tailwindcss(), dropCrossorigin()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // One script and one style sheet: the launcher embeds a fixed set of files.
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});
