// The four views and the router that picks one from the address fragment and the page state.
// The views themselves come from main.ts, so this module knows nothing above it.
import { byId } from "./dom";

export type ViewName = "intro" | "result" | "report" | "bench";

/** What the router needs of the views: each draws itself and says whether it could. */
export interface ViewTable {
  /** Shows the shared report of a "#r=" payload; false when the payload is not a valid report. */
  report(encoded: string): boolean;
  bench(): void;
  /** Shows the open archive's result; false when no archive is open. */
  result(): boolean;
}

const views: readonly ViewName[] = ["intro", "result", "report", "bench"];
let table: ViewTable | null = null;
const shownListeners = new Set<(view: ViewName) => void>();

/** Installs the views the router draws; main.ts calls it once at start-up. */
export function useViews(viewTable: ViewTable): void {
  table = viewTable;
}

/** Calls `listener` after every switch of view (the sponsored slots follow the view). */
export function onViewShown(listener: (view: ViewName) => void): void {
  shownListeners.add(listener);
}

/** Shows exactly the named view's section; the landing goes with the intro only. */
export function showView(view: ViewName): void {
  for (const name of views) byId(name).hidden = name !== view;
  byId("landing").hidden = view !== "intro";
  for (const listener of shownListeners) listener(view);
}

/** Shows and fills the view the fragment and the page state call for. */
export function route(): void {
  const hash = location.hash;
  // A link that does not decode to a valid report routes like none (and keeps its fragment).
  if (hash.startsWith("#r=") && table?.report(hash.slice(3))) return;
  if (hash === "#benchmark" && table) {
    table.bench();
    return;
  }
  if (!table?.result()) showView("intro");
}
