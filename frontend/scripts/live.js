// Live state from the server event stream, as the native side mirrors it in
// the two view states: the maintenance notice and the account summary follow
// every "maintenance-state" and "content-state" event.
//
// The page cannot see the stream's connection: the native side sends views,
// not the state of the link they came over. So the sidebar says only what
// the page knows, the time the last view change reached it (from the stream
// or from this launcher's own sign-in changes), and never that the stream
// is up.
//
// The native side sends each view whole with a revision that grows with
// every change; a view older than one already shown (a command's answer
// that arrives after an event, say) is dropped.

import { $, formatClock } from "./common.js";
import { listen } from "./ipc.js";

const shownRevision = new Map();

// Wraps `render` so that it only sees views at least as new as the last one
// shown of the same kind.
export function newerOnly(kind, render) {
  return (view) => {
    if (typeof view?.revision !== "number") return;
    const last = shownRevision.get(kind);
    if (last !== undefined && view.revision < last) return;
    shownRevision.set(kind, view.revision);
    render(view);
  };
}

function markChange() {
  const indicator = $("#live-indicator");
  if (indicator === null) return;
  indicator.dataset.state = "changed";
  indicator.querySelector("[data-live-text]").textContent = formatClock(new Date());
}

export function startLive() {
  for (const event of ["content-state", "maintenance-state"]) listen(event, markChange);
}
