// The page's start, and what belongs to no one screen: the banner above the
// screens and the sidebar's facts of the system language and the account.
// Each other part of the page is its module's: the title bar (window.js), the
// sidebar's buttons (screens.js), the maintenance notice and the connection
// (live.js), the update line (updates.js) and each screen's section.

import { $, messageSlot } from "./common.js";
import { endStartup, invoke, isUnknownCommand } from "./ipc.js";
import { startCatalog } from "./catalog.js";
import { startDownloads } from "./downloads.js";
import { startLive } from "./live.js";
import { ACCOUNT_WORDS, watchAccount } from "./account.js";
import { startScreens } from "./screens.js";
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

export function start() {
  const messages = bannerMessages();
  const load = loader(messages);
  wireTitleBar($("#titlebar"), (error) => messages("window").show(error));
  startScreens();

  watchAccount((account) => { $("#content-summary").textContent = ACCOUNT_WORDS[account]; });
  startLive(load);

  load("startup_trace_clock", {}, () => {});
  load("system_ui_locale", {}, (locale) => {
    $("#locale").textContent = locale ? languageName(locale) : "system default";
    $("#locale").title = locale ?? "";
  }, $("#locale"));
  startDownloads({ load, messages: messages("download") });
  startUpdates(messages("update"));

  startSignIn();
  startCatalog();

  endStartup();
  document.documentElement.dataset.started = "true";
}
