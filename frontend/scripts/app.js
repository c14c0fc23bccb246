import { describeError, invoke, isUnknownCommand, listen } from "./ipc.js";
import { newerOnly, renderLiveIndicator, startLive } from "./live.js";
import { startSignIn } from "./signin.js";
import { wireTitleBar } from "./window.js";

const $ = (selector) => document.querySelector(selector);

function showError(error) {
  const { message, code, technical } = describeError(error);
  $("#error-message").textContent = message;
  $("#error-code").textContent = code;
  $("#error-technical").textContent = technical ?? "";
  $("#error-banner").hidden = false;
}

function setFields(root, values) {
  for (const element of root.querySelectorAll("[data-field]")) {
    const value = values[element.dataset.field];
    element.textContent = value === null || value === undefined ? "none" : String(value);
  }
}

// Runs a command for a panel; a command this build does not have yet marks
// the panel pending instead of showing an error.
async function load(command, args, render, pendingTarget) {
  try {
    render(await invoke(command, args));
  } catch (error) {
    if (isUnknownCommand(error, command)) {
      if (pendingTarget) pendingTarget.textContent = "not available yet";
      return;
    }
    showError(error);
  }
}

// The content view: state is null (not known yet) or the list of current
// deployments.
function renderContentState(view) {
  const deployments = Array.isArray(view.state) ? view.state : null;
  setFields($("#content-state"), {
    state: deployments === null ? "not known yet" : deployments.map((d) => `${d.target} (${d.contentLocale})`).join(", ") || "no deployments",
    authenticated: view.authenticated ? "yes" : "no",
    revision: view.revision,
  });
  $("#content-summary").textContent = view.authenticated ? "signed in" : "signed out";
}

function renderMaintenance(view) {
  const notice = $("#maintenance-notice");
  const active = view.state?.enabled === true;
  notice.hidden = !active;
  notice.textContent = active ? view.state.message ?? "Korvelin is under maintenance." : "";
}

const NO_NEWER_VERSION = { idle: "not checked yet", checking: "checking\u2026", up_to_date: "none, this launcher is up to date" };

function renderUpdateStatus(status) {
  const progress =
    status.totalBytes ? ` (${Math.floor(((status.bytesReceived ?? 0) * 100) / status.totalBytes)}%)` : "";
  setFields($("#update-state"), {
    state: status.error ? `${status.state}: ${status.error}` : `${status.state}${progress}`,
    // The version of a newer release, once a check has found one.
    version: status.version ?? NO_NEWER_VERSION[status.state] ?? "none",
  });
}

function renderHistory(records) {
  const list = $("#download-history");
  list.replaceChildren();
  if (records.length === 0) {
    const empty = document.createElement("li");
    empty.className = "muted";
    empty.textContent = "No downloads yet.";
    list.append(empty);
    return;
  }
  for (const record of records) {
    const item = document.createElement("li");
    const when = new Date(record.completedAt * 1000).toLocaleString();
    item.textContent = `${record.title} ${record.version} \u2014 ${record.localPath} \u2014 ${when}`;
    list.append(item);
  }
}

function wireNavigation() {
  for (const item of document.querySelectorAll(".nav-item")) {
    item.addEventListener("click", () => {
      for (const other of document.querySelectorAll(".nav-item")) other.classList.toggle("active", other === item);
      for (const screen of document.querySelectorAll(".screen")) {
        screen.classList.toggle("active", screen.id === `screen-${item.dataset.screen}`);
      }
    });
  }
}

export function start() {
  wireTitleBar($("#titlebar"), showError);
  wireNavigation();
  $("#error-dismiss").addEventListener("click", () => {
    $("#error-banner").hidden = true;
  });

  listen("content-state", newerOnly("content", renderContentState));
  listen("maintenance-state", newerOnly("maintenance", renderMaintenance));
  startLive();
  listen("korvelin://update-progress", renderUpdateStatus);

  load("startup_trace_clock", {}, () => {});
  load("system_ui_locale", {}, (locale) => {
    $("#locale").textContent = locale ?? "system default";
  }, $("#locale"));
  load("content_state", {}, (view) => {
    renderLiveIndicator(view);
    newerOnly("content", renderContentState)(view);
  }, $("#content-summary"));
  load("download_zel_root", {}, (folder) => {
    $("#zel-root").textContent = folder;
  }, $("#zel-root"));
  load("download_history", {}, renderHistory, $("#download-history"));
  load("update_status", {}, renderUpdateStatus, $("#update-state [data-field=state]"));

  startSignIn();

  document.documentElement.dataset.started = "true";
}
