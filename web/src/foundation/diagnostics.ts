import { appVersion } from "../platform/plugins";
import { errorText } from "../platform/bridge";
import { maskSecrets } from "./secrets";

export interface DiagnosticEntry {
  /** Milliseconds since the epoch. */
  at: number;
  scope: string;
  msg: string;
}

export const diagnosticsCapacity = 300;
export const diagnosticMessageLimit = 400;

/** A bounded, oldest-first log; one per window, lost when the page unloads. */
export class DiagnosticsRing {
  private entries: DiagnosticEntry[] = [];

  constructor(
    private readonly now: () => number = Date.now,
    private readonly capacity = diagnosticsCapacity,
  ) {}

  log(scope: string, message: unknown): void {
    // Masked before the cut, so a credential split by the limit cannot slip through half-seen.
    const msg = maskSecrets(messageText(message)).slice(0, diagnosticMessageLimit);
    this.entries.push({ at: this.now(), scope, msg });
    if (this.entries.length > this.capacity) {
      this.entries.splice(0, this.entries.length - this.capacity);
    }
  }

  count(): number {
    return this.entries.length;
  }

  snapshot(): DiagnosticEntry[] {
    return this.entries.slice();
  }
}

export function messageText(message: unknown): string {
  if (message instanceof Error) return `${message.name}: ${message.message}`;
  return errorText(message);
}

export interface ReportContext {
  version: string;
  generatedAt: number;
  userAgent: string;
}

/** "HH:MM:SS.mmm" in UTC. */
function timeOfDay(at: number): string {
  return new Date(at).toISOString().slice(11, 23);
}

export function formatDiagnosticsReport(
  entries: readonly DiagnosticEntry[],
  context: ReportContext,
): string {
  const lines = [
    "Merrowin diagnostics",
    `version: ${context.version}`,
    `generated: ${new Date(context.generatedAt).toISOString()}`,
    `ua: ${context.userAgent}`,
    `entries: ${entries.length}`,
    "",
    ...entries.map((entry) => `${timeOfDay(entry.at)} [${entry.scope}] ${entry.msg}`),
  ];
  return lines.join("\n");
}

const pageRing = new DiagnosticsRing();

export function logDiagnostic(scope: string, message: unknown): void {
  pageRing.log(scope, message);
}

export function diagnosticsCount(): number {
  return pageRing.count();
}

export async function buildDiagnosticsReport(
  ring: DiagnosticsRing = pageRing,
  readVersion: () => Promise<string> = appVersion,
  now: () => number = Date.now,
): Promise<string> {
  let version = "unknown";
  try {
    const read = await readVersion();
    if (typeof read === "string" && read !== "") version = read;
  } catch {
    // reported as "unknown"
  }
  const userAgent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return formatDiagnosticsReport(ring.snapshot(), { version, generatedAt: now(), userAgent });
}
