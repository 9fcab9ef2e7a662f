import { orbColours, orbFragmentShader, orbVertexShader } from "./orbShader";
import type { OrbUniforms } from "./orbMotion";

type GL = WebGLRenderingContext | WebGL2RenderingContext;

const contextAttributes: WebGLContextAttributes = {
  alpha: true,
  antialias: true,
  powerPreference: "high-performance",
  premultipliedAlpha: true,
  depth: false,
  stencil: false,
};

const uniformNames = [
  "uResolution",
  "uTime",
  "uAudio",
  "uSpeak",
  "uExpand",
  "uDark",
  "uColorA",
  "uColorB",
  "uColorC",
] as const;
type UniformName = (typeof uniformNames)[number];

function compile(gl: GL, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new Error("cannot create shader");
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader);
    gl.deleteShader(shader);
    throw new Error(`orb shader failed: ${log ?? "unknown"}`);
  }
  return shader;
}

/** Draws the orb into one canvas; create a new one when the theme changes. */
export class OrbRenderer {
  private readonly gl: GL;
  private readonly program: WebGLProgram;
  private readonly quad: WebGLBuffer;
  private readonly uniforms: Record<UniformName, WebGLUniformLocation | null>;

  /** Throws when the canvas gives no WebGL context or the shader does not build. */
  constructor(
    readonly canvas: HTMLCanvasElement,
    isDark: boolean,
  ) {
    const gl = (canvas.getContext("webgl2", contextAttributes) ??
      canvas.getContext("webgl", contextAttributes)) as GL | null;
    if (!gl) throw new Error("WebGL unavailable");
    this.gl = gl;

    const vertex = compile(gl, gl.VERTEX_SHADER, orbVertexShader);
    const fragment = compile(gl, gl.FRAGMENT_SHADER, orbFragmentShader);
    const program = gl.createProgram();
    if (!program) throw new Error("cannot create program");
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    gl.linkProgram(program);
    gl.deleteShader(vertex);
    gl.deleteShader(fragment);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      const log = gl.getProgramInfoLog(program);
      gl.deleteProgram(program);
      throw new Error(`orb program failed: ${log ?? "unknown"}`);
    }
    this.program = program;
    gl.useProgram(program);

    const quad = gl.createBuffer();
    if (!quad) throw new Error("cannot create buffer");
    this.quad = quad;
    gl.bindBuffer(gl.ARRAY_BUFFER, quad);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const position = gl.getAttribLocation(program, "aPosition");
    gl.enableVertexAttribArray(position);
    gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 0, 0);

    this.uniforms = Object.fromEntries(
      uniformNames.map((name) => [name, gl.getUniformLocation(program, name)]),
    ) as Record<UniformName, WebGLUniformLocation | null>;
    gl.uniform3f(this.uniforms.uColorA, ...orbColours.a);
    gl.uniform3f(this.uniforms.uColorB, ...orbColours.b);
    gl.uniform3f(this.uniforms.uColorC, ...orbColours.c);
    gl.uniform1f(this.uniforms.uDark, isDark ? 1 : 0);

    gl.disable(gl.DEPTH_TEST);
    gl.depthMask(false);
    gl.enable(gl.BLEND);
    // Additive light on the dark theme. On the light theme, "over" blending: the shader's colour
    // is already weighted by its density, so it is composited as premultiplied; weighting it by
    // alpha again would ring the sphere with a dark band.
    if (isDark) gl.blendFuncSeparate(gl.SRC_ALPHA, gl.ONE, gl.ONE, gl.ONE);
    else gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    gl.clearColor(0, 0, 0, 0);
  }

  /** Sizes in CSS pixels; the drawing buffer is scaled by the capped pixel ratio. */
  resize(width: number, height: number, pixelRatio: number): void {
    const cssWidth = Math.max(1, width);
    const cssHeight = Math.max(1, height);
    this.canvas.width = Math.round(cssWidth * pixelRatio);
    this.canvas.height = Math.round(cssHeight * pixelRatio);
    this.gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    this.gl.uniform2f(this.uniforms.uResolution, cssWidth, cssHeight);
  }

  draw(values: OrbUniforms, timeSeconds: number): void {
    const { gl, uniforms } = this;
    gl.uniform1f(uniforms.uTime, timeSeconds);
    gl.uniform1f(uniforms.uAudio, values.uAudio);
    gl.uniform1f(uniforms.uSpeak, values.uSpeak);
    gl.uniform1f(uniforms.uExpand, values.uExpand);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }

  dispose(): void {
    const { gl } = this;
    gl.deleteBuffer(this.quad);
    gl.deleteProgram(this.program);
    gl.getExtension("WEBGL_lose_context")?.loseContext();
  }
}

export function orbPixelRatio(): number {
  const ratio = typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return Math.min(ratio, 2);
}
