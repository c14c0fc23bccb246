import { describeError, invoke, isUnknownCommand, listen } from "./ipc.js";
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

function renderContentState(view) {
  setFields($("#content-state"), {
    state: view.state?.target ?? view.state ?? "none",
    authenticated: view.authenticated ? "yes" : "no",
    revision: view.revision,
  });
  $("#content-summary").textContent = view.authenticated ? "signed in" : "signed out";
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
    item.textContent = `${record.title ?? record.packageId ?? "package"} \u2014 ${record.destination ?? ""}`;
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

  listen("content-state", renderContentState);
  listen("korvelin://update-progress", (status) => setFields($("#update-state"), status));

  load("startup_trace_clock", {}, () => {});
  load("system_ui_locale", {}, (locale) => {
    $("#locale").textContent = locale ?? "system default";
  }, $("#locale"));
  load("content_state", {}, renderContentState, $("#content-summary"));
  load("download_zel_root", {}, (folder) => {
    $("#zel-root").textContent = folder;
  }, $("#zel-root"));
  load("download_history", {}, renderHistory, $("#download-history"));
  load("update_status", {}, (status) => setFields($("#update-state"), status), $("#update-state [data-field=state]"));

  document.documentElement.dataset.started = "true";
}
