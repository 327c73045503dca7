/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Scheme and host of the update channel, set by the launcher's build. */
  readonly VITE_CHANNEL_BASE_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
