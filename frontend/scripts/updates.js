// The update line: where the launcher's own update stands, with the one
// button that takes it further. It follows "korvelin://update-progress" and
// reads `update_status` once at start.

import { describeError, invoke, listen } from "./ipc.js";

const $ = (selector) => document.querySelector(selector);

function megabytes(bytes) {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The line's text, its progress (0..1, or null for none) and its buttons.
export function describeUpdate(status) {
  const version = status.version ?? "";
  switch (status.state) {
    case "checking":
      return { text: "Checking for updates\u2026", progress: null, actions: [] };
    case "up_to_date":
      return { text: "Korvelin Launcher is up to date.", progress: null, actions: ["check"] };
    case "available":
      return { text: `Update ${version} available`, progress: null, actions: ["download"] };
    case "downloading": {
      const received = status.bytesReceived ?? 0;
      if (status.totalBytes) {
        const share = Math.min(1, received / status.totalBytes);
        return { text: `Downloading update ${version}\u2026 ${Math.floor(share * 100)}%`, progress: share, actions: [] };
      }
      return { text: `Downloading update ${version}\u2026 ${megabytes(received)}`, progress: null, actions: [] };
    }
    case "ready":
      return { text: `Update ${version} is ready.`, progress: 1, actions: ["install"] };
    case "installing":
      return { text: `Installing update ${version}\u2026`, progress: null, actions: [] };
    case "failed":
      // After an installer that did not start, the package is kept for another try.
      return { text: status.error ?? "The update failed.", progress: null, actions: status.version ? ["install", "check"] : ["check"] };
    default:
      return { text: "Updates have not been checked yet.", progress: null, actions: ["check"] };
  }
}

const kNoNewerVersion = { idle: "not checked yet", checking: "checking\u2026", up_to_date: "none, this launcher is up to date" };

const kActions = {
  check: { label: "Check for updates", command: "update_check" },
  download: { label: "Download", command: "update_download" },
  install: { label: "Restart to update", command: "update_install" },
};

export function startUpdates(showError) {
  const line = $("#update-line");
  const text = $("#update-line-text");
  const bar = $("#update-line-progress");
  const buttons = $("#update-line-actions");
  const facts = $("#update-state");

  function render(status) {
    const view = describeUpdate(status);
    line.dataset.state = status.state;
    text.textContent = view.text;
    bar.hidden = view.progress === null;
    if (view.progress !== null) bar.value = view.progress;
    buttons.replaceChildren(
      ...view.actions.map((name, index) => {
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = kActions[name].label;
        button.dataset.action = name;
        if (index === 0) button.className = "primary";
        button.addEventListener("click", () => run(kActions[name].command));
        return button;
      }),
    );
    facts.querySelector("[data-field=state]").textContent = view.text;
    // The version of a newer release, once a check has found one.
    facts.querySelector("[data-field=version]").textContent = status.version ?? kNoNewerVersion[status.state] ?? "none";
  }

  // The status events carry every change; a failure is shown by the line
  // itself, other refusals in the error banner.
  async function run(command) {
    try {
      render(await invoke(command));
    } catch (error) {
      if (describeError(error).code !== "update_failed") showError(error);
    }
  }

  listen("korvelin://update-progress", render);
  invoke("update_status").then(render, showError);
}
