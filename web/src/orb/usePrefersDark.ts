import { useEffect, useState } from "preact/hooks";

const darkQuery = "(prefers-color-scheme: dark)";

function readPrefersDark(): boolean {
  try {
    return typeof matchMedia === "function" && matchMedia(darkQuery).matches;
  } catch {
    return false;
  }
}

/** The system colour-scheme preference, followed live. */
export function usePrefersDark(): boolean {
  const [dark, setDark] = useState(readPrefersDark);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const query = matchMedia(darkQuery);
    const onChange = () => setDark(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  return dark;
}
