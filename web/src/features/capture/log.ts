import { logDiagnostic, messageText } from "../../foundation/diagnostics";

/** A console warning that also lands in the diagnostics ring, under the line's own scope. */
export function warn(line: string, detail?: unknown): void {
  const scope = /^\[([^\]]+)\]/.exec(line)?.[1] ?? "capture";
  if (detail === undefined) {
    console.warn(line);
    logDiagnostic(scope, line);
  } else {
    console.warn(line, detail);
    logDiagnostic(scope, `${line} ${messageText(detail)}`);
  }
}
