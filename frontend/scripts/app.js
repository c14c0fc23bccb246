import { $, $$, messageSlot } from "./common.js";
import { invoke, isUnknownCommand, listen } from "./ipc.js";
import { startCatalog } from "./catalog.js";
import { startDownloads } from "./downloads.js";
import { newerOnly, startLive } from "./live.js";
import { ACCOUNT_WORDS, watchAccount } from "./account.js";
import { startSignIn } from "./signin.js";
import { startUpdates } from "./updates.js";
import { wireTitleBar } from "./window.js";

// The banner above every screen carries the message of one action at a
// time. Each action has its own handle: its message goes when that action
// succeeds, and another action's success leaves it alone.
function bannerMessages() {
  const slot = messageSlot($("#error-banner"));
  let owner = null;
  $("#error-dismiss").addEventListener("click", () => {
    owner = null;
    slot.clear();
  });
  return (action) => ({
    show(error) {
      owner = action;
      slot.show(error);
    },
    clear() {
      if (owner !== action) return;
      owner = null;
      slot.clear();
    },
    get shown() {
      return owner === action && slot.shown;
    },
  });
}

// Runs a start-up command for a panel; a command this build does not have
// yet marks the panel pending instead of showing an error.
function loader(messages) {
  return async (command, args, render, pendingTarget) => {
    const banner = messages(command);
    try {
      render(await invoke(command, args));
      banner.clear();
    } catch (error) {
      if (isUnknownCommand(error, command)) {
        if (pendingTarget) pendingTarget.textContent = "not available yet";
        return;
      }
      banner.show(error);
    }
  };
}

function languageName(locale) {
  try {
    return new Intl.DisplayNames([locale], { type: "language" }).of(locale.replace("_", "-")) ?? locale;
  } catch {
    return locale;
  }
}

function renderMaintenance(view) {
  const notice = $("#maintenance-notice");
  const active = view.state?.enabled === true;
  notice.hidden = !active;
  notice.querySelector("[data-message]").textContent = active ? view.state.message ?? "Korvelin is under maintenance." : "";
}

function wireNavigation() {
  for (const item of $$(".nav-item")) {
    item.addEventListener("click", () => {
      for (const other of $$(".nav-item")) other.classList.toggle("active", other === item);
      for (const screen of $$(".screen")) {
        screen.classList.toggle("active", screen.id === `screen-${item.dataset.screen}`);
      }
    });
  }
}

export function start() {
  const messages = bannerMessages();
  const load = loader(messages);
  wireTitleBar($("#titlebar"), (error) => messages("window").show(error));
  wireNavigation();

  listen("maintenance-state", newerOnly("maintenance", renderMaintenance));
  watchAccount((account) => { $("#content-summary").textContent = ACCOUNT_WORDS[account]; });
  startLive();

  load("startup_trace_clock", {}, () => {});
  load("system_ui_locale", {}, (locale) => {
    $("#locale").textContent = locale ? languageName(locale) : "system default";
    $("#locale").title = locale ?? "";
  }, $("#locale"));
  startDownloads({ load, messages: messages("download") });
  startUpdates(messages("update"));

  load("maintenance_state", {}, newerOnly("maintenance", renderMaintenance));

  startSignIn();
  startCatalog();

  document.documentElement.dataset.started = "true";
}
