// The update line above the screens and the Updates screen: the launcher's
// own version, where its update stands and the one button that takes it
// further. It follows
// "korvelin://update-progress" and reads `update_status` once at start; the
// version is the shell's own (`plugin:app|version`), the one source of it.
//
// Closing the launcher is an update step of its own: an unchecked launcher
// checks then, a found update is installed, a downloaded one too. The line
// says so beside the state, and after an update (the version differs from
// the one the page last ran as) it checks at once, so that the new launcher
// says it is up to date rather than not checked.

import { $, formatBytes, messageOf, messageSlot } from "./common.js";
import { EVENTS, invoke, listen } from "./ipc.js";
import { checkConnection, connectionState } from "./live.js";
import { watchScreen } from "./screens.js";

// The line's text, its progress (0..1, or null for none) and its buttons.
// `own` is this launcher's version, or null while it is not known.
export function describeUpdate(status, own) {
  const version = status.version ?? "";
  const name = own ? `Korvelin Launcher ${own}` : "Korvelin Launcher";
  switch (status.state) {
    case "checking":
      return { text: `${name} \u2014 checking for updates\u2026`, progress: null, actions: [] };
    case "up_to_date":
      return { text: `${name} \u2014 up to date`, progress: null, actions: ["check"] };
    case "available":
      return { text: `${name} \u2014 update ${version} available`, progress: null, actions: ["download"] };
    case "downloading": {
      const received = status.bytesReceived ?? 0;
      if (status.totalBytes) {
        const share = Math.min(1, received / status.totalBytes);
        return { text: `Downloading update ${version}\u2026 ${Math.floor(share * 100)}%`, progress: share, actions: [] };
      }
      return { text: `Downloading update ${version}\u2026 ${formatBytes(received)}`, progress: null, actions: [] };
    }
    case "ready":
      return { text: `Update ${version} is ready; the launcher restarts to install it.`, progress: 1, actions: ["install"] };
    case "installing":
      return { text: `Installing update ${version}\u2026`, progress: null, actions: [] };
    case "failed":
      // A failed install keeps its package for another try and leaves this
      // launcher as it was; other failures name themselves.
      if (status.version) {
        return { text: `Update ${version} could not be installed; ${name} stays as it was.`, progress: null, actions: ["install", "check"] };
      }
      return { text: status.error ?? "The update failed.", progress: null, actions: ["check"] };
    default:
      return { text: `${name} \u2014 updates not checked yet`, progress: null, actions: ["check"] };
  }
}

// What closing the launcher does in each state.
const ON_CLOSE = {
  idle: "Closing the launcher checks for an update and installs one it finds.",
  checking: "If this check finds an update, closing the launcher installs it.",
  available: "Closing the launcher installs it; Download gets it ready now.",
  downloading: "Closing the launcher waits a few seconds for the download and installs it if it has ended.",
  ready: "Closing the launcher installs it too, without opening it again.",
};

// The version this page last ran as, kept across restarts.
const LAST_VERSION_KEY = "korvelin.launcherVersion";

// Answers the version the launcher ran as before when it differs from `own`.
function updatedFrom(own) {
  try {
    const before = globalThis.localStorage?.getItem(LAST_VERSION_KEY) ?? null;
    globalThis.localStorage?.setItem(LAST_VERSION_KEY, own);
    return before !== null && before !== own ? before : null;
  } catch {
    return null;
  }
}

const NO_NEWER_VERSION = { idle: "not checked yet", checking: "checking\u2026", up_to_date: "none, this launcher is up to date" };

const ACTIONS = {
  check: { label: "Check for updates", command: "update_check" },
  download: { label: "Download", command: "update_download" },
  install: { label: "Restart to update", command: "update_install" },
};

export function startUpdates(messages) {
  watchScreen((name) => $("#screen-updates").classList.toggle("active", name === "updates"));
  const line = $("#update-line");
  const text = $("#update-line-text");
  const bar = $("#update-line-progress");
  const buttons = $("#update-line-actions");
  const facts = $("#update-state");
  const refusal = messageSlot($("#update-line-error"));
  const note = messageSlot($("#update-line-note"));
  const update = {
    own: null,                // this launcher's version, once the shell answered it
    before: null,             // the version an update came from, this run
    last: { state: "idle" },  // the status shown
  };

  // A failed check says what the page can find out of why: whether the
  // server can be reached at all.
  function explainFailedCheck() {
    checkConnection().then(() => {
      if (update.last.state !== "failed") return;
      note.show(connectionState().reachable
        ? "The update service did not answer with release information the launcher could use. Try again later."
        : "Korvelin cannot be reached. Check your connection, then check for updates again.");
    });
  }

  function renderNote(status, previous) {
    if (status.state === "failed" && previous === "checking") {
      note.clear();
      explainFailedCheck();
    } else if (status.state === "up_to_date" && update.before !== null) {
      note.show(`Updated from ${update.before}.`);
    } else if (ON_CLOSE[status.state]) {
      note.show(ON_CLOSE[status.state]);
    } else if (status.state !== "failed") {
      note.clear();
    }
  }

  function render(status) {
    const previous = update.last.state;
    update.last = status;
    renderNote(status, previous);
    const view = describeUpdate(status, update.own);
    line.dataset.state = status.state;
    text.textContent = view.text;
    text.title = view.text;
    bar.hidden = view.progress === null;
    if (view.progress !== null) bar.value = view.progress;
    buttons.replaceChildren(
      ...view.actions.map((name, index) => {
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = ACTIONS[name].label;
        button.dataset.action = name;
        if (index === 0) button.className = "primary";
        button.addEventListener("click", () => run(ACTIONS[name].command));
        return button;
      }),
    );
    facts.querySelector("[data-field=ownVersion]").textContent = update.own ?? "\u2026";
    facts.querySelector("[data-field=onClose]").textContent = ON_CLOSE[status.state] ?? "Closing the launcher installs nothing.";
    facts.querySelector("[data-field=state]").textContent = view.text;
    // The version of a newer release, once a check has found one.
    facts.querySelector("[data-field=version]").textContent = status.version ?? NO_NEWER_VERSION[status.state] ?? "none";
  }

  // The status events carry every change; a failure is shown by the line
  // itself, other refusals next to it until the next command succeeds.
  async function run(command) {
    try {
      const status = await invoke(command);
      refusal.clear();
      render(status);
    } catch (error) {
      if (messageOf(error) && error?.code !== "update_failed") refusal.show(error);
    }
  }

  listen(EVENTS.UPDATE_PROGRESS, (status) => {
    refusal.clear();
    messages.clear();
    render(status);
  });
  invoke("plugin:app|version").then((version) => {
    update.own = typeof version === "string" ? version : null;
    update.before = update.own === null ? null : updatedFrom(update.own);
    render(update.last);
    if (update.before !== null && update.last.state === "idle") run("update_check");
  }, () => {});
  invoke("update_status").then((status) => {
    messages.clear();
    render(status);
  }, (error) => messages.show(error));
}
