// The orb is one full-canvas quad; all of its look lives in the fragment shader.

export const orbVertexShader = `
attribute vec2 aPosition;
varying vec2 vUv;
void main() {
  vUv = aPosition * 0.5 + 0.5;
  gl_Position = vec4(aPosition, 0.0, 1.0);
}
`;

// Simplex noise after Ian McEwan and Stefan Gustavson's public GLSL formulation (MIT licence):
// permutation modulo 289 and a Taylor-series inverse square root.
const simplexNoise = `
vec3 mod289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 mod289(vec4 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 permute(vec4 x) { return mod289(((x * 34.0) + 1.0) * x); }
vec4 taylorInvSqrt(vec4 r) { return 1.79284291400159 - 0.85373472095314 * r; }

float snoise(vec3 v) {
  const vec2 C = vec2(1.0 / 6.0, 1.0 / 3.0);
  const vec4 D = vec4(0.0, 0.5, 1.0, 2.0);
  vec3 i = floor(v + dot(v, C.yyy));
  vec3 x0 = v - i + dot(i, C.xxx);
  vec3 g = step(x0.yzx, x0.xyz);
  vec3 l = 1.0 - g;
  vec3 i1 = min(g.xyz, l.zxy);
  vec3 i2 = max(g.xyz, l.zxy);
  vec3 x1 = x0 - i1 + C.xxx;
  vec3 x2 = x0 - i2 + C.yyy;
  vec3 x3 = x0 - D.yyy;
  i = mod289(i);
  vec4 p = permute(permute(permute(
      i.z + vec4(0.0, i1.z, i2.z, 1.0))
    + i.y + vec4(0.0, i1.y, i2.y, 1.0))
    + i.x + vec4(0.0, i1.x, i2.x, 1.0));
  float n_ = 0.142857142857;
  vec3 ns = n_ * D.wyz - D.xzx;
  vec4 j = p - 49.0 * floor(p * ns.z * ns.z);
  vec4 x_ = floor(j * ns.z);
  vec4 y_ = floor(j - 7.0 * x_);
  vec4 x = x_ * ns.x + ns.yyyy;
  vec4 y = y_ * ns.x + ns.yyyy;
  vec4 h = 1.0 - abs(x) - abs(y);
  vec4 b0 = vec4(x.xy, y.xy);
  vec4 b1 = vec4(x.zw, y.zw);
  vec4 s0 = floor(b0) * 2.0 + 1.0;
  vec4 s1 = floor(b1) * 2.0 + 1.0;
  vec4 sh = -step(h, vec4(0.0));
  vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
  vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;
  vec3 p0 = vec3(a0.xy, h.x);
  vec3 p1 = vec3(a0.zw, h.y);
  vec3 p2 = vec3(a1.xy, h.z);
  vec3 p3 = vec3(a1.zw, h.w);
  vec4 norm = taylorInvSqrt(vec4(dot(p0, p0), dot(p1, p1), dot(p2, p2), dot(p3, p3)));
  p0 *= norm.x;
  p1 *= norm.y;
  p2 *= norm.z;
  p3 *= norm.w;
  vec4 m = max(0.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
  m = m * m;
  return 42.0 * dot(m * m, vec4(dot(p0, x0), dot(p1, x1), dot(p2, x2), dot(p3, x3)));
}

float fbm(vec3 q) {
  float sum = 0.0;
  float amplitude = 0.5;
  for (int octave = 0; octave < 4; octave++) {
    sum += amplitude * snoise(q);
    amplitude *= 0.5;
    q *= 2.02;
  }
  return sum;
}
`;

export const orbFragmentShader = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif

uniform vec2 uResolution;
uniform float uTime;
uniform float uAudio;
uniform float uSpeak;
uniform float uExpand;
uniform float uDark;
uniform vec3 uColorA;
uniform vec3 uColorB;
uniform vec3 uColorC;
varying vec2 vUv;

${simplexNoise}

vec3 gradient(float m) {
  return m < 0.5 ? mix(uColorA, uColorB, 2.0 * m) : mix(uColorB, uColorC, 2.0 * (m - 0.5));
}

// smoothstep with its edges reversed, which GLSL leaves undefined.
float fallingStep(float high, float low, float x) {
  float t = clamp((x - high) / (low - high), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

void main() {
  vec2 praw = (vUv - 0.5) * 2.0;
  float aspect = uResolution.x / max(uResolution.y, 1.0);
  if (aspect > 1.0) {
    praw.x *= aspect;
  } else {
    praw.y /= max(aspect, 0.0001);
  }
  float d = length(praw);
  float breathe = 1.0 + 0.08 * uExpand;

  float a = 0.05 * uTime;
  vec2 p = vec2(praw.x * cos(a) + praw.y * sin(a), -praw.x * sin(a) + praw.y * cos(a));

  float r = 0.74 * breathe;
  float z = sqrt(max(r * r - d * d, 0.0));
  vec3 s3 = vec3(p.x, p.y, z);

  float t = uTime * (0.09 + 0.26 * uSpeak);
  vec3 q = 1.8 * s3;
  vec3 warp = vec3(
    fbm(q + vec3(0.0, 0.0, t)),
    fbm(q + vec3(4.7, 1.3, t)),
    fbm(q + vec3(1.7, 8.2, t)));
  float n = fbm(q + 1.05 * warp + vec3(0.0, 0.0, 1.35 * t)) * 0.5 + 0.5;

  float m = clamp(0.5 + 0.46 * sin(atan(p.y, p.x) + 2.4 * n + 0.16 * uTime), 0.0, 1.0);
  vec3 col = gradient(m);
  float luma = dot(col, vec3(0.299, 0.587, 0.114));
  col = clamp(mix(vec3(luma), col, 1.18), 0.0, 1.2);
  col = mix(col, col + 0.08, 0.5 * n);
  col *= 0.85 + 0.5 * uAudio + 0.4 * uSpeak + 0.22 * n;

  float core = 0.6 * breathe;
  float density = clamp(exp(-pow(d / core, 2.2) * 2.2) * (0.5 + 0.7 * n), 0.0, 1.0);

  vec3 edge = gradient(clamp(0.5 + 0.5 * sin(atan(praw.y, praw.x) + 0.1 * uTime), 0.0, 1.0));
  float halo = exp(-2.6 * max(d - 0.85 * core, 0.0)) * fallingStep(0.95, 0.58, d);
  float amount = halo * (0.5 + 0.55 * uAudio + 0.45 * uSpeak) * (uDark > 0.5 ? 1.0 : 0.5);

  vec3 colour = col * density + edge * amount;
  float alpha = clamp(density + amount, 0.0, 1.0);
  colour = mix(colour, 1.35 * colour, uDark);
  gl_FragColor = vec4(colour, alpha);
}
`;

/** uColorA, uColorB, uColorC: #f0ffb0, #d4ff00, #a3d400 as 0..1 triples. */
export type RGB = readonly [number, number, number];
const rgb = (hex: number): RGB => [
  ((hex >> 16) & 255) / 255,
  ((hex >> 8) & 255) / 255,
  (hex & 255) / 255,
];
export const orbColours = { a: rgb(0xf0ffb0), b: rgb(0xd4ff00), c: rgb(0xa3d400) } as const;
