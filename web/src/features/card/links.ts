import { openUrl } from "../../platform/plugins";
import { isWebAddress } from "./markdown";

/** Opens a web address with the link opener; anything else, or a refusal, does nothing. */
export function openCardLink(url: unknown): void {
  if (!isWebAddress(url)) return;
  openUrl(url).catch(() => {});
}
