import { orbColours, orbFragmentShader, orbVertexShader } from "./orbShader";
import type { OrbUniforms } from "./orbMotion";
import { orbBufferSize } from "./orbPacing";

type GL = WebGLRenderingContext | WebGL2RenderingContext;

const contextAttributes: WebGLContextAttributes = {
  alpha: true,
  antialias: true,
  powerPreference: "high-performance",
  premultipliedAlpha: true,
  // A still orb is drawn once and must stay on screen when the page repaints around it.
  preserveDrawingBuffer: true,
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
  private cssWidth = -1;
  private cssHeight = -1;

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

  /**
   * Sizes in CSS pixels; the drawing buffer holds `pixelRatio` pixels per CSS pixel and the
   * page scales it to the box. Only a real change touches the buffer (resizing clears it).
   */
  resize(width: number, height: number, pixelRatio: number): void {
    const buffer = orbBufferSize(width, height, pixelRatio);
    if (
      this.canvas.width === buffer.width &&
      this.canvas.height === buffer.height &&
      this.cssWidth === width &&
      this.cssHeight === height
    )
      return;
    this.cssWidth = width;
    this.cssHeight = height;
    this.canvas.width = buffer.width;
    this.canvas.height = buffer.height;
    this.gl.viewport(0, 0, buffer.width, buffer.height);
    this.gl.uniform2f(this.uniforms.uResolution, Math.max(1, width), Math.max(1, height));
  }

  /** What draws the pixels, as the driver names it (the unmasked name where WebGL gives it). */
  rendererName(): string {
    const { gl } = this;
    try {
      const debug = gl.getExtension("WEBGL_debug_renderer_info");
      const name: unknown = debug
        ? gl.getParameter(debug.UNMASKED_RENDERER_WEBGL)
        : gl.getParameter(gl.RENDERER);
      return typeof name === "string" ? name : "";
    } catch {
      return "";
    }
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

  /**
   * Milliseconds one frame takes to complete at the current size: a warm-up frame (drivers
   * finish building the shader on first use), then the faster of two timed frames.
   */
  timeFrame(values: OrbUniforms, timeSeconds: number, now: () => number): number | null {
    try {
      this.draw(values, timeSeconds);
      this.gl.finish();
      let best = Infinity;
      for (let i = 0; i < 2; i++) {
        const start = now();
        this.draw(values, timeSeconds);
        this.gl.finish();
        best = Math.min(best, now() - start);
      }
      return best;
    } catch {
      return null;
    }
  }

  dispose(): void {
    const { gl } = this;
    gl.deleteBuffer(this.quad);
    gl.deleteProgram(this.program);
    gl.getExtension("WEBGL_lose_context")?.loseContext();
  }
}
