import { createHash } from "node:crypto";
import { loadEnv, type Plugin } from "vite";
import { defineConfig } from "vitest/config";
import {
  defaultAccountEndpoint,
  defaultBackendBase,
  realtimeSpeechOrigin,
} from "./src/foundation/serviceDefaults.ts";

function origin(address: string): string {
  return new URL(address).origin;
}

function sha256(text: string): string {
  return `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;
}

/**
 * Adds the content-security policy to the built entry page: scripts only from the app itself
 * (plus the hash of the inline pre-paint script), connections only to the services the pages
 * call. The hashes are taken from the final HTML, so they always match what ships.
 */
function contentSecurityPolicy(services: string[]): Plugin {
  return {
    name: "merrowin-content-security-policy",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const inline = (tag: string) =>
          [
            ...html.matchAll(new RegExp(`<${tag}(?![^>]*\\bsrc=)[^>]*>([\\s\\S]*?)</${tag}>`, "g")),
          ].map((match) => sha256(match[1] ?? ""));
        const policy = [
          "default-src 'self'",
          `script-src 'self' ${inline("script").join(" ")}`,
          `style-src 'self' ${inline("style").join(" ")}`,
          // Card sources show the favicons of the pages they cite.
          "img-src 'self' data: blob: https:",
          "font-src 'self'",
          `connect-src 'self' ${services.join(" ")}`,
          "media-src 'self' blob: data:",
          "worker-src 'self'",
          "object-src 'none'",
          "base-uri 'none'",
          "form-action 'none'",
        ].join("; ");
        return html.replace(
          /<meta charset="UTF-8" \/>/,
          (charset) =>
            `${charset}\n    <meta http-equiv="Content-Security-Policy" content="${policy}" />`,
        );
      },
    },
  };
}

/** Mode of the stand-in build: every service is a local stand-in on some loopback port. */
const STAND_INS = "stand-ins";

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, process.cwd(), "VITE_MERROWIN_");
  const services =
    mode === STAND_INS
      ? ["http://127.0.0.1:*", "ws://127.0.0.1:*"]
      : [
          origin(env.VITE_MERROWIN_BACKEND_BASE || defaultBackendBase),
          origin(env.VITE_MERROWIN_ACCOUNT_ENDPOINT || defaultAccountEndpoint),
          realtimeSpeechOrigin,
        ];
  return {
    // Pages are served from the app's own scheme; relative URLs keep them origin-agnostic.
    base: "./",
    plugins: [contentSecurityPolicy([...new Set(services)])],
    build: {
      outDir: mode === STAND_INS ? "dist-stand-ins" : "dist",
      emptyOutDir: true,
      assetsInlineLimit: 0,
      target: "safari16",
    },
    test: {
      environment: "happy-dom",
      include: ["tests/**/*.test.{ts,tsx}"],
    },
  };
});
