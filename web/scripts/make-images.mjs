#!/usr/bin/env node
// Draws the pages' brand images and voice avatars from the SVG below and rasterises them into
// public/ (PNG with rsvg-convert from librsvg2-bin, JPEG through ImageMagick's convert). The
// results are committed; run `npm run images` after changing a drawing.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const publicDir = join(dirname(fileURLToPath(import.meta.url)), "..", "public");
const work = mkdtempSync(join(tmpdir(), "merrowin-images-"));

const navy = "#0a1322";
const ink = "#16283c";
const lime = "#d4ff00";
const sky = "#4da3ff";

function svg(width, height, body, viewBox = `0 0 ${width} ${height}`) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="${viewBox}">${body}</svg>`;
}

function rasterise(name, width, height, source) {
  const svgPath = join(work, `${name.replaceAll("/", "_")}.svg`);
  writeFileSync(svgPath, source);
  const target = join(publicDir, name);
  mkdirSync(dirname(target), { recursive: true });
  if (name.endsWith(".png")) {
    execFileSync("rsvg-convert", ["-w", `${width}`, "-h", `${height}`, "-o", target, svgPath]);
    return;
  }
  const png = join(work, "frame.png");
  execFileSync("rsvg-convert", ["-w", `${width}`, "-h", `${height}`, "-o", png, svgPath]);
  execFileSync("convert", [png, "-strip", "-quality", "86", "-sampling-factor", "4:2:0", target]);
}

// Ravo: a round-headed companion with a visor and two lime eyes. Drawn in a 1000 x 1000 box.
function ravo({ eyes = "open", accent = sky } = {}) {
  const eyeShapes =
    eyes === "closed"
      ? `<path d="M360 520 q50 40 100 0 M540 520 q50 40 100 0" fill="none" stroke="${lime}" stroke-width="22" stroke-linecap="round"/>`
      : `<ellipse cx="410" cy="515" rx="46" ry="58" fill="${lime}"/><ellipse cx="590" cy="515" rx="46" ry="58" fill="${lime}"/>
         <circle cx="425" cy="492" r="14" fill="#fff" opacity="0.85"/><circle cx="605" cy="492" r="14" fill="#fff" opacity="0.85"/>`;
  return `
  <defs>
    <linearGradient id="shell" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#f4f8ff"/><stop offset="1" stop-color="#c9d9ee"/>
    </linearGradient>
    <radialGradient id="glow" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="${lime}" stop-opacity="0.55"/><stop offset="1" stop-color="${lime}" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <line x1="500" y1="250" x2="500" y2="160" stroke="${ink}" stroke-width="18" stroke-linecap="round"/>
  <circle cx="500" cy="140" r="70" fill="url(#glow)"/>
  <circle cx="500" cy="145" r="34" fill="${lime}"/>
  <rect x="150" y="440" width="70" height="160" rx="35" fill="${accent}"/>
  <rect x="780" y="440" width="70" height="160" rx="35" fill="${accent}"/>
  <path d="M330 780 h340 a90 90 0 0 1 90 90 v130 h-520 v-130 a90 90 0 0 1 90 -90z" fill="url(#shell)" stroke="${ink}" stroke-width="14"/>
  <circle cx="500" cy="880" r="36" fill="${accent}"/>
  <rect x="200" y="250" width="600" height="540" rx="230" fill="url(#shell)" stroke="${ink}" stroke-width="16"/>
  <rect x="280" y="400" width="440" height="240" rx="120" fill="${navy}"/>
  ${eyeShapes}
  <path d="M450 700 q50 30 100 0" fill="none" stroke="${ink}" stroke-width="16" stroke-linecap="round"/>`;
}

// Monoline lowercase "merrowin"; returns the path data and the total advance.
function wordmarkPaths() {
  const gap = 250;
  let x = 100;
  const parts = [];
  const glyph = (width, draw) => {
    parts.push(draw(x));
    x += width + gap;
  };
  glyph(
    680,
    (l) =>
      `M${l} 760 V300 M${l} 470 A170 170 0 0 1 ${l + 340} 470 V760 M${l + 340} 470 A170 170 0 0 1 ${l + 680} 470 V760`,
  );
  glyph(460, (l) => `M${l} 530 H${l + 460} A230 230 0 1 0 ${l + 393} 693`);
  glyph(230, (l) => `M${l} 760 V300 M${l} 530 A230 230 0 0 1 ${l + 230} 300`);
  glyph(230, (l) => `M${l} 760 V300 M${l} 530 A230 230 0 0 1 ${l + 230} 300`);
  glyph(460, (l) => `M${l + 230} 300 A230 230 0 1 1 ${l + 229.9} 300 Z`);
  glyph(560, (l) => `M${l} 300 L${l + 140} 760 L${l + 280} 420 L${l + 420} 760 L${l + 560} 300`);
  const dotX = x;
  glyph(0, (l) => `M${l} 760 V340`);
  glyph(460, (l) => `M${l} 760 V300 M${l} 530 A230 230 0 0 1 ${l + 460} 530 V760`);
  return { d: parts.join(" "), dotX, width: x - gap + 100 };
}

function wordmark(colour) {
  const { d, dotX, width } = wordmarkPaths();
  const body = `<path d="${d}" fill="none" stroke="${colour}" stroke-width="120" stroke-linecap="round" stroke-linejoin="round"/>
    <circle cx="${dotX}" cy="150" r="78" fill="${colour}"/>`;
  return svg(6031, 885, body, `0 0 ${width} 885`);
}

// The emblem: a pointer arrow resting on the orb.
function emblem(colour, height) {
  const body = `
    <circle cx="1075" cy="1015" r="860" fill="none" stroke="${colour}" stroke-width="150"/>
    <circle cx="1160" cy="1100" r="420" fill="${colour}" opacity="0.9"/>
    <path d="M640 470 L1330 1030 L1010 1080 L1190 1440 L1040 1510 L860 1150 L640 1360 Z" fill="${colour}" stroke="${colour === lime ? navy : "#ffffff"}" stroke-width="60" stroke-linejoin="round"/>`;
  return svg(2150, height, body);
}

const accessories = {
  meeting: `<path d="M200 520 q-20 -330 300 -330 q320 0 300 330" fill="none" stroke="${ink}" stroke-width="26"/>
    <path d="M190 590 q40 170 210 190" fill="none" stroke="${ink}" stroke-width="18" stroke-linecap="round"/>
    <circle cx="410" cy="780" r="24" fill="${ink}"/>`,
  astronaut: `<circle cx="500" cy="520" r="420" fill="#ffffff" fill-opacity="0.12" stroke="#ffffff" stroke-width="16" stroke-opacity="0.7"/>
    <path d="M250 300 q60 -80 160 -100" fill="none" stroke="#ffffff" stroke-width="22" stroke-linecap="round" opacity="0.8"/>`,
  zen: `<circle cx="500" cy="500" r="440" fill="none" stroke="#ffffff" stroke-width="10" stroke-opacity="0.5" stroke-dasharray="6 28" stroke-linecap="round"/>`,
  rocker: `<rect x="280" y="455" width="440" height="110" rx="40" fill="${ink}"/>
    <rect x="300" y="470" width="160" height="70" rx="30" fill="#ffffff" opacity="0.25"/>
    <path d="M820 170 l-70 150 h60 l-50 140 l140 -190 h-70 l50 -100z" fill="#ffe14d"/>`,
  chef: `<path d="M280 300 q-90 -40 -40 -150 q60 -90 170 -40 q60 -120 180 -40 q120 -60 170 60 q70 100 -40 170z" fill="#ffffff" stroke="${ink}" stroke-width="14"/>
    <rect x="300" y="250" width="400" height="70" rx="14" fill="#ffffff" stroke="${ink}" stroke-width="14"/>`,
  cyber: `<rect x="260" y="480" width="480" height="70" rx="35" fill="#22d3ee" opacity="0.85"/>
    <path d="M760 360 h90 v-90 M240 360 h-90 v-90" fill="none" stroke="#22d3ee" stroke-width="16"/>`,
  scholar: `<circle cx="410" cy="515" r="85" fill="none" stroke="${ink}" stroke-width="18"/>
    <circle cx="590" cy="515" r="85" fill="none" stroke="${ink}" stroke-width="18"/>
    <path d="M495 515 h10" stroke="${ink}" stroke-width="18"/>
    <path d="M500 130 l330 120 l-330 120 l-330 -120z" fill="${ink}"/>
    <path d="M780 260 v170" stroke="#ffe14d" stroke-width="14" stroke-linecap="round"/>`,
  detective: `<path d="M160 330 q340 -90 680 0 q-40 40 -120 40 h-440 q-80 0 -120 -40z" fill="#3b2f52"/>
    <path d="M300 320 q0 -200 200 -200 q200 0 200 200z" fill="#3b2f52"/>
    <rect x="300" y="270" width="400" height="40" fill="#8b5cf6"/>
    <circle cx="840" cy="760" r="90" fill="#ffffff" fill-opacity="0.2" stroke="${ink}" stroke-width="24"/>
    <path d="M770 830 l-110 110" stroke="${ink}" stroke-width="34" stroke-linecap="round"/>`,
};

const avatars = [
  ["", "meeting", "#34FF9B"],
  ["-astronaut", "astronaut", "#EF4444"],
  ["-zen", "zen", "#F472B6"],
  ["-rocker", "rocker", "#F59E0B"],
  ["-chef", "chef", "#FB923C"],
  ["-cyber", "cyber", "#22D3EE"],
  ["-scholar", "scholar", "#60A5FA"],
  ["-detective", "detective", "#8B5CF6"],
];

function avatar(kind, accent) {
  const stars =
    kind === "astronaut"
      ? Array.from({ length: 40 }, (_, index) => {
          const x = (index * 317) % 1280;
          const y = (index * 181) % 720;
          return `<circle cx="${x}" cy="${y}" r="${1 + (index % 3)}" fill="#fff" opacity="0.7"/>`;
        }).join("")
      : "";
  const grid =
    kind === "cyber"
      ? Array.from(
          { length: 17 },
          (_, index) => `<path d="M${index * 80} 0 V720" stroke="#22d3ee" stroke-opacity="0.12"/>`,
        ).join("") +
        Array.from(
          { length: 10 },
          (_, index) => `<path d="M0 ${index * 80} H1280" stroke="#22d3ee" stroke-opacity="0.12"/>`,
        ).join("")
      : "";
  const body = `
    <defs>
      <radialGradient id="bg" cx="0.5" cy="0.45" r="0.75">
        <stop offset="0" stop-color="${accent}" stop-opacity="0.55"/>
        <stop offset="0.6" stop-color="#16233c"/>
        <stop offset="1" stop-color="${navy}"/>
      </radialGradient>
    </defs>
    <rect width="1280" height="720" fill="url(#bg)"/>
    ${stars}${grid}
    <g transform="translate(340 20) scale(0.68)">${ravo({ eyes: kind === "zen" ? "closed" : "open", accent })}${accessories[kind]}</g>`;
  return svg(1280, 720, body);
}

rasterise("brand/ravo-illustration.png", 836, 855, svg(836, 855, ravo(), "-20 0 1040 1064"));
rasterise("brand/wordmark-white.png", 6031, 885, wordmark("#ffffff"));
rasterise("brand/wordmark-black.png", 6031, 885, wordmark(navy));
rasterise("brand/wordmark-neon.png", 6031, 885, wordmark(lime));
rasterise("brand/emblem-black.png", 2150, 2029, emblem(navy, 2029));
rasterise("brand/emblem-neon.png", 2150, 2030, emblem(lime, 2030));
for (const [suffix, kind, accent] of avatars) {
  rasterise(`voices/ravo-meeting-avatar${suffix}.jpg`, 1280, 720, avatar(kind, accent));
}
rmSync(work, { recursive: true, force: true });
