// The sign-in side of the front end: restore at start, sign in, create an
// account, show the session, change the password and sign out. While a
// command runs its form is disabled and the screen is marked busy; a failed
// command shows the message of its error envelope in the form, and a form
// error goes when the form is left or sent again.
//
// A saved sign-in that cannot be restored because the server is out of
// reach is kept: the screen says so and tries again, waiting longer after
// each failure, until the session is back. The form appears only when there
// is no saved sign-in.

import { $, $$, UNREACHABLE, codeOf, messageSlot } from "./common.js";
import { EVENTS, invoke, listen } from "./ipc.js";
import { accountState, holdsAccount, setAccountState } from "./account.js";
import { shownScreen, watchScreen } from "./screens.js";
import { checkLogin, checkNewPassword, checkRegistration } from "./signin-rules.js";

const DEVICE_NAME = "Korvelin Launcher on Linux";
// Seconds before each automatic try to restore the saved sign-in.
const RETRY_DELAYS = [2, 4, 8, 16, 30, 60];
// Errors after which the native side has removed the saved sign-in.
const SIGN_IN_GONE = new Set(["outside_zel_account_blocked", "protected_download_abuse_blocked"]);

const screen = () => $("#screen-signin");

// The screen's state: the view it shows (its section's data-view says it to
// the style sheet) and the tries to restore the saved sign-in.
const signIn = {
  view: "restoring",
  retry: { attempt: 0, timer: 0, tick: 0, due: 0 },
};

// The account state each view of the screen stands for.
const ACCOUNT_OF_VIEW = {
  restoring: "checking",
  offline: "waiting",
  signin: "signed-out",
  register: "signed-out",
  session: "signed-in",
  password: "signed-in",
};

const LEADS = {
  restoring: "Checking for a saved sign-in\u2026",
  offline: "Your saved sign-in is waiting for the server.",
  signin: "Sign in with your Korvelin account to see the content you may download.",
  register: "Create a Korvelin account; this device is linked to it.",
  session: "You are signed in on this device.",
  password: "Choose a new password for this account.",
};

const FIRST_FIELD = { signin: "username", register: "username", password: "password" };

function clearFormErrors() {
  for (const error of $$(".form-error", screen())) messageSlot(error).clear();
}

function show(view) {
  signIn.view = view;
  screen().dataset.view = view;
  $("#signin-lead").textContent = LEADS[view];
  // A saved sign-in waiting for the server is an account, not a sign-in to make.
  const account = ACCOUNT_OF_VIEW[view];
  $("#signin-title").textContent = holdsAccount(account) ? "Account" : view === "register" ? "Create account" : "Sign in";
  setAccountState(account);
  clearFormErrors();
  const field = FIRST_FIELD[view];
  if (field && shownScreen() === "signin") $(`[data-for=${view}] [name=${field}]`, screen())?.focus();
}

function showFormError(container, error) {
  messageSlot(container.querySelector(".form-error")).show(error);
}

function renderSession(view) {
  for (const element of $$("[data-field]", $("#session-panel"))) {
    const value = view[element.dataset.field];
    element.textContent = typeof value === "boolean" ? (value ? "yes" : "no") : String(value ?? "");
  }
  $("#password-required").hidden = view.passwordChangeRequired !== true;
  stopRetrying();
  show("session");
}

// Runs one command with the screen's controls disabled; answers {value} or
// {error}. The error's message is shown in `container` unless it is null.
async function busy(container, command, args) {
  clearFormErrors();
  const controls = $$("input, button", screen());
  for (const control of controls) control.disabled = true;
  screen().setAttribute("aria-busy", "true");
  $("#signin-busy").hidden = false;
  try {
    return { ok: true, value: await invoke(command, args) };
  } catch (error) {
    if (container !== null) showFormError(container, error);
    return { ok: false, error };
  } finally {
    for (const control of controls) control.disabled = false;
    screen().removeAttribute("aria-busy");
    $("#signin-busy").hidden = true;
  }
}

function values(form) {
  return Object.fromEntries(new FormData(form).entries());
}

// ---- restoring the saved sign-in -----------------------------------------

function stopRetrying() {
  const { retry } = signIn;
  clearTimeout(retry.timer);
  clearInterval(retry.tick);
  retry.timer = 0;
  retry.tick = 0;
}

function renderCountdown() {
  const seconds = Math.max(0, Math.ceil((signIn.retry.due - Date.now()) / 1000));
  $("#offline-next").textContent = `Trying again in ${seconds} s.`;
}

function showOffline(error) {
  const unreachable = UNREACHABLE.has(codeOf(error));
  $("#offline-panel h2").textContent = unreachable ? "Korvelin cannot be reached" : "Your saved sign-in could not be restored yet";
  messageSlot($("#offline-reason")).show(error);
  show("offline");
  const { retry } = signIn;
  const delay = RETRY_DELAYS[Math.min(retry.attempt, RETRY_DELAYS.length - 1)];
  retry.attempt += 1;
  retry.due = Date.now() + delay * 1000;
  screen().dataset.retryDelay = String(delay);
  renderCountdown();
  stopRetrying();
  retry.tick = setInterval(renderCountdown, 1000);
  retry.timer = setTimeout(restore, delay * 1000);
}

async function restore() {
  stopRetrying();
  if (signIn.view === "offline") $("#offline-next").textContent = "Trying again now\u2026";
  const restored = await busy(null, "auth_current", {});
  if (restored.ok && restored.value !== null) {
    signIn.retry.attempt = 0;
    renderSession(restored.value);
    return;
  }
  if (restored.ok || SIGN_IN_GONE.has(codeOf(restored.error))) {
    signIn.retry.attempt = 0;
    show("signin");
    if (!restored.ok) showFormError($("#signin-form"), restored.error);
    return;
  }
  showOffline(restored.error);
}

// Asks for the session again when a command was refused as signed out while
// this screen shows one: it may have ended, or been renewed, since. Every
// screen then follows the answer (the session, the form, or the wait for the
// server). Answers the account state after it.
export async function recheckSignIn() {
  if (accountState() === "signed-in") await restore();
  return accountState();
}

// ---- the forms -------------------------------------------------------------

export async function startSignIn() {
  for (const link of $$("[data-go]", screen())) {
    link.addEventListener("click", () => show(link.dataset.go));
  }
  for (const input of $$("input[name=deviceName]", screen())) input.value = DEVICE_NAME;

  // Each form sends one command; its answer is the new session's view.
  const forms = [
    ["#signin-form", "auth_login", checkLogin, ({ username, password, deviceName }) => ({ input: { username, password, deviceName } })],
    ["#register-form", "auth_register", checkRegistration, (fields) => fields],
    ["#password-form", "auth_change_password", checkNewPassword, (fields) => fields],
  ];
  for (const [selector, command, check, args] of forms) {
    $(selector).addEventListener("submit", async (event) => {
      event.preventDefault();
      const form = event.currentTarget;
      const fields = values(form);
      const wrong = check(fields);
      if (wrong !== null) {
        showFormError(form, wrong);
        return;
      }
      const answer = await busy(form, command, args(fields));
      if (!answer.ok) return;
      form.reset();
      if (form.elements.deviceName) form.elements.deviceName.value = DEVICE_NAME;
      renderSession(answer.value);
    });
  }

  $("#signout-button").addEventListener("click", async () => {
    const answer = await busy(null, "auth_logout", {});
    // Unless another launcher window held the sign-in, this launcher is
    // signed out locally even when telling the API failed.
    if (answer.ok || codeOf(answer.error) !== "session_busy") show("signin");
    if (!answer.ok) showFormError($(`[data-for=${signIn.view}]`, screen()), answer.error);
  });
  $("#offline-retry").addEventListener("click", restore);

  // A form's error belongs to the form: leaving the screen takes it away.
  watchScreen((name) => {
    screen().classList.toggle("active", name === "signin");
    if (name !== "signin") clearFormErrors();
    else show(signIn.view);
  });

  // A sign-out from elsewhere (a refused refresh, the server's event stream)
  // reaches the page as a signed-out content view.
  listen(EVENTS.CONTENT_STATE, (view) => {
    if (!view.authenticated && ACCOUNT_OF_VIEW[signIn.view] === "signed-in") show("signin");
  });

  show("restoring");
  await restore();
}
