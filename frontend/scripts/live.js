// Live state from the server event stream, as the native side mirrors it in
// the two view states: the maintenance notice and the content state follow
// every "maintenance-state" and "content-state" event, and a quiet
// indicator in the sidebar says whether live updates are on.
//
// The native side sends each view whole with a revision that grows with
// every change; a view older than one already shown (a command's answer
// that arrives after an event, say) is dropped.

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

// Signed out: off. Signed in: connecting until the stream's first snapshot
// has given the content list of this sign-in (each sign-in change clears
// it), then live.
function indicatorState(view) {
  if (!view.authenticated) return "off";
  return Array.isArray(view.state) ? "live" : "connecting";
}

const indicatorText = { off: "off", connecting: "connecting\u2026", live: "live" };

function renderIndicator(view) {
  const indicator = document.querySelector("#live-indicator");
  if (indicator === null) return;
  const state = indicatorState(view);
  indicator.dataset.state = state;
  indicator.querySelector("[data-live-text]").textContent = indicatorText[state];
  indicator.title = state === "live" ? `Updated ${new Date().toLocaleTimeString()}` : "";
}

// Marks the content card briefly when its deployments changed while shown.
function markChanged(view) {
  const card = document.querySelector("#content-state")?.closest(".card");
  if (!card || !Array.isArray(view.state)) return;
  card.classList.remove("live-changed");
  void card.offsetWidth;  // restarts the fade when changes come quickly
  card.classList.add("live-changed");
}

export function startLive() {
  listen("content-state", newerOnly("content", (view) => {
    renderIndicator(view);
    markChanged(view);
  }));
}

// The indicator's state for a view answered by the `content_state` command.
export const renderLiveIndicator = newerOnly("content", renderIndicator);
