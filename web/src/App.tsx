import type { WindowRoute } from "./foundation/route";
import { EdgeHandle } from "./pages/EdgeHandle";
import { MainWindow } from "./pages/MainWindow";
import { OverlayBuddy } from "./pages/OverlayBuddy";
import { TranscriptCard } from "./pages/TranscriptCard";

export function App({ route }: { route: WindowRoute }) {
  switch (route) {
    case "overlay":
      return <OverlayBuddy />;
    case "handle":
      return <EdgeHandle />;
    case "card":
      return <TranscriptCard />;
    case "main":
      return <MainWindow />;
  }
}
