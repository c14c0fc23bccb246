// Which screen is open. This module owns the sidebar's buttons (.nav-item);
// each screen's module owns its section and shows it while its screen is the
// one open, as `watchScreen` tells it.

import { $, $$ } from "./common.js";
import { holdsAccount, watchAccount } from "./account.js";

const navigation = {
  shown: "signin",  // as the page starts
  watchers: new Set(),
};

// The name of the open screen ("signin", "catalog", "downloads", "updates").
export function shownScreen() {
  return navigation.shown;
}

// Calls `watch(name)` each time the user opens a screen, the one already open
// included (opening it again asks it to refresh what it shows).
export function watchScreen(watch) {
  navigation.watchers.add(watch);
}

function open(name) {
  navigation.shown = name;
  for (const item of $$(".nav-item")) item.classList.toggle("active", item.dataset.screen === name);
  for (const watch of navigation.watchers) watch(name);
}

export function startScreens() {
  for (const item of $$(".nav-item")) item.addEventListener("click", () => open(item.dataset.screen));
  // An account that is held is shown, not signed in to.
  watchAccount((account) => {
    $(".nav-item[data-screen=signin]").textContent = holdsAccount(account) ? "Account" : "Sign in";
  });
}
