// Build settings of the page.

const DEFAULT_CHANNEL_BASE_URL = "https://localhost:8443";

/** Scheme and host of the update channel, without a trailing slash. */
export function channelBaseUrl(raw: string | undefined): string {
  const v = (raw ?? "").trim().replace(/\/+$/, "");
  return v === "" ? DEFAULT_CHANNEL_BASE_URL : v;
}

export const CHANNEL_BASE_URL = channelBaseUrl(import.meta.env.VITE_CHANNEL_BASE_URL);

/** Where the back end fetches the signed game manifest from. */
export const GAME_MANIFEST_URL = `${CHANNEL_BASE_URL}/channels/stable/game/game_manifest.json`;
