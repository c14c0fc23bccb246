import { describeError, invoke, isUnknownCommand, listen } from "./ipc.js";
import { startCatalog } from "./catalog.js";
import { startDownloads } from "./downloads.js";
import { newerOnly, renderLiveIndicator, startLive } from "./live.js";
import { startSignIn } from "./signin.js";
import { startUpdates } from "./updates.js";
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

  load("startup_trace_clock", {}, () => {});
  load("system_ui_locale", {}, (locale) => {
    $("#locale").textContent = locale ?? "system default";
  }, $("#locale"));
  load("content_state", {}, (view) => {
    renderLiveIndicator(view);
    newerOnly("content", renderContentState)(view);
  }, $("#content-summary"));
  startDownloads({ load, showError });
  startUpdates(showError);

  load("maintenance_state", {}, newerOnly("maintenance", renderMaintenance));

  startSignIn();
  startCatalog();

  document.documentElement.dataset.started = "true";
}
