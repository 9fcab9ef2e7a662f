import { useEffect, useState } from "preact/hooks";
import { writeClipboardText } from "../platform/plugins";
import { Icon } from "./Icon";

export const copiedShownMs = 2500;

export interface CopyButtonProps {
  /** The text to copy, made when the button is pressed. */
  text: () => string | Promise<string>;
  testId?: string;
  write?: (text: string) => Promise<void>;
  onError?: (error: unknown) => void;
}

/** "Copy", which says "Copied" for a moment once the clipboard holds the text. */
export function CopyButton({ text, testId, write = writeClipboardText, onError }: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), copiedShownMs);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = async () => {
    try {
      await write(await text());
      setCopied(true);
    } catch (error) {
      onError?.(error);
    }
  };
  return (
    <button
      type="button"
      class="mw-ghost mw-small-button"
      data-testid={testId}
      onClick={() => void copy()}
    >
      {copied ? (
        <>
          <Icon name="check" /> Copied
        </>
      ) : (
        <>
          <Icon name="clipboard" /> Copy
        </>
      )}
    </button>
  );
}
