// Live state from the server: the two views the native side mirrors (the
// maintenance notice and the content deployments, each pushed whole with a
// revision that grows with every change) and the connection to the server as
// far as the page can know it. This module owns the maintenance notice above
// the screens and the sidebar's connection fact.
//
// The native side does not report the event stream's connection. What the
// page observes is:
// - a "content-state" event whose view has recovery true: the snapshot that
//   begins every connection the stream accepts, applied and sent on at once.
//   The stream was connected when it arrived.
// - a command that failed because the server could not be reached (a network
//   error, a time-out, the server unavailable): the server, and with it the
//   stream, was out of reach then; the stream reconnects by itself.
// - the answer of "maintenance_status", the public maintenance request, which
//   the page makes every PROBE_SECONDS: an answer says the server is
//   reachable, a network error that it is not.
// - the account state: signed out there is no stream (it needs a session),
//   and a sign-in change ends the connection there was.
// So the sidebar says "connected since", "reconnecting since" or "offline
// since" a time, "connecting…" or that live updates need a sign-in, and a
// notice the server sent is marked as possibly out of date while the server
// is out of reach. A connection that ends while the server stays reachable is
// seen only when its next snapshot arrives (the stream reconnects within
// about a second), which moves the time on.
//
// A view older than one already shown (a command's answer that arrives after
// an event, say) is dropped.

import { $, UNREACHABLE, codeOf, formatClock } from "./common.js";
import { EVENTS, invoke, listen, watchFailures } from "./ipc.js";
import { watchAccount } from "./account.js";

const PROBE_SECONDS = 30;

const shownRevision = new Map();

// Wraps `render` so that it only sees views at least as new as the last one
// shown of the same kind.
function newerOnly(kind, render) {
  return (view) => {
    if (typeof view?.revision !== "number") return;
    const last = shownRevision.get(kind);
    if (last !== undefined && view.revision < last) return;
    shownRevision.set(kind, view.revision);
    render(view);
  };
}

function renderMaintenance(view) {
  const notice = $("#maintenance-notice");
  const active = view.state?.enabled === true;
  notice.hidden = !active;
  notice.querySelector("[data-message]").textContent = active ? view.state.message ?? "Korvelin is under maintenance." : "";
}

// ---- the connection ---------------------------------------------------------

const link = {
  account: "checking",
  epoch: null,        // authEpoch of the last content view seen
  connectedAt: null,  // when the last snapshot of this sign-in arrived
  lostAt: null,       // when the server was first not reached since then
  unreachable: false, // the last attempt to reach the server failed
};
const watchers = new Set();

// What the page can say of the connection: its kind ("checking", "off",
// "connecting", "connected", "reconnecting", "offline"), the time it has been
// so (or null), whether the server answered last, and whether what the server
// sent may be out of date.
export function connectionState() {
  const reachable = !link.unreachable;
  const of = (kind, since) => ({ kind, since, reachable, stale: kind === "reconnecting" || kind === "offline" });
  if (link.account === "checking") return of("checking", null);
  if (link.account !== "signed-in") {
    if (link.unreachable) return of("offline", link.lostAt);
    return of(link.account === "waiting" ? "connecting" : "off", null);
  }
  if (link.connectedAt !== null) return of("connected", link.connectedAt);
  if (link.lostAt !== null) return of("reconnecting", link.lostAt);
  return of("connecting", null);
}

// Calls `watch(state)` now and after every change of the connection.
export function watchConnection(watch) {
  watchers.add(watch);
  watch(connectionState());
}

function changed() {
  const state = connectionState();
  for (const watch of watchers) watch(state);
}

function unreachable() {
  link.unreachable = true;
  link.lostAt ??= new Date();
  link.connectedAt = null;
  changed();
}

function reachable() {
  if (!link.unreachable) return;
  link.unreachable = false;
  if (link.account !== "signed-in") link.lostAt = null;
  changed();
}

function onContentView(view) {
  if (view?.authEpoch !== link.epoch) {
    // A sign-in change ends the connection the stream had.
    link.epoch = view?.authEpoch ?? null;
    link.connectedAt = null;
    link.lostAt = link.unreachable ? link.lostAt : null;
  }
  if (view?.recovery === true && view.authenticated === true) {
    link.connectedAt = new Date();
    link.lostAt = null;
    link.unreachable = false;
  }
  changed();
}

// Asks the server's public maintenance request once: an answer says the
// server is reachable (signed out, the notice is refreshed from it too).
export async function checkConnection() {
  try {
    await invoke("maintenance_status");
    reachable();
  } catch (error) {
    if (!UNREACHABLE.has(codeOf(error))) reachable();
    return;
  }
  if (link.account !== "signed-in") invoke("maintenance_state").catch(() => {});
}

const WORDS = {
  checking: () => "\u2026",
  off: () => "off until you sign in",
  connecting: () => "connecting\u2026",
  connected: (since) => `connected since ${formatClock(since)}`,
  reconnecting: (since) => `reconnecting since ${formatClock(since)}`,
  offline: (since) => `offline since ${formatClock(since)}`,
};

const EXPLANATIONS = {
  checking: () => "",
  off: () => "Maintenance and content changes arrive live while you are signed in.",
  connecting: () => "Waiting for the server's live updates.",
  connected: (since) => `The server's live updates connected at ${formatClock(since)}; changes appear as they happen.`,
  reconnecting: (since) => `Korvelin could not be reached at ${formatClock(since)}; the launcher reconnects by itself.`,
  offline: (since) => `Korvelin could not be reached at ${formatClock(since)}; the launcher tries again by itself.`,
};

function renderConnection(state) {
  const fact = $("#connection");
  fact.dataset.state = state.kind;
  fact.querySelector("[data-connection-text]").textContent = WORDS[state.kind](state.since);
  fact.title = EXPLANATIONS[state.kind](state.since);
}

// What the server sent is marked while the server is out of reach.
function renderStaleNotice(state) {
  const mark = $("#maintenance-notice .notice-stale");
  mark.hidden = !state.stale;
  mark.textContent = state.stale
    ? `Korvelin has not been reached since ${formatClock(state.since)}: this notice is as the server last sent it and may be out of date.`
    : "";
}

// `load(command, args, render)` runs a start-up command (app.js's loader).
export function startLive(load) {
  watchFailures((command, error) => {
    if (UNREACHABLE.has(codeOf(error))) unreachable();
  });
  listen(EVENTS.CONTENT_STATE, onContentView);
  watchAccount((account) => {
    link.account = account;
    if (account === "signed-in") {
      // Signing in, or restoring a saved sign-in, has just reached the server.
      link.unreachable = false;
      link.lostAt = null;
    } else {
      link.connectedAt = null;
      if (!link.unreachable) link.lostAt = null;
    }
    changed();
  });
  watchConnection(renderConnection);
  watchConnection(renderStaleNotice);
  setInterval(() => {
    if (link.account !== "checking") checkConnection();
  }, PROBE_SECONDS * 1000);
  const maintenance = newerOnly("maintenance", renderMaintenance);
  listen(EVENTS.MAINTENANCE_STATE, maintenance);
  load("maintenance_state", {}, maintenance);
}
