// The sign-in side of the front end: restore at start, sign in, create an
// account, show the session, change the password and sign out. While a
// command runs its form is disabled and the screen is marked busy; a failed
// command shows the message of its error envelope in the form.

import { describeError, invoke, listen } from "./ipc.js";

const DEVICE_NAME = "Korvelin Launcher on Linux";

const $ = (selector) => document.querySelector(selector);
const screen = () => $("#screen-signin");

const LEADS = {
  restoring: "Checking for a saved sign-in\u2026",
  signin: "Sign in with your Korvelin account to see the content you may download.",
  register: "Create a Korvelin account; this device is linked to it.",
  session: "You are signed in on this device.",
  password: "Choose a new password for this account.",
};

function show(view) {
  screen().dataset.view = view;
  $("#signin-lead").textContent = LEADS[view];
  $("#signin-title").textContent = view === "session" || view === "password" ? "Account" : view === "register" ? "Create account" : "Sign in";
  document.querySelector(".nav-item[data-screen=signin]").textContent = view === "session" || view === "password" ? "Account" : "Sign in";
  for (const error of screen().querySelectorAll(".form-error")) error.hidden = true;
}

function showFormError(container, error) {
  const target = container.querySelector(".form-error");
  target.textContent = describeError(error).message;
  target.hidden = false;
}

function renderSession(view) {
  for (const element of $("#session-facts").querySelectorAll("[data-field]")) {
    const value = view[element.dataset.field];
    element.textContent = typeof value === "boolean" ? (value ? "yes" : "no") : String(value ?? "");
  }
  $("#password-required").hidden = view.passwordChangeRequired !== true;
  show("session");
}

// Runs one command with the screen's controls disabled; answers {value} or
// {error}. The error's message is shown in `container` unless it is null.
async function busy(container, command, args) {
  for (const error of screen().querySelectorAll(".form-error")) error.hidden = true;
  const controls = screen().querySelectorAll("input, button");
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

export async function startSignIn() {
  for (const link of screen().querySelectorAll("[data-go]")) {
    link.addEventListener("click", () => show(link.dataset.go));
  }
  for (const input of screen().querySelectorAll("input[name=deviceName]")) input.value = DEVICE_NAME;

  // Each form sends one command; its answer is the new session's view.
  const forms = [
    ["#signin-form", "auth_login", ({ username, password, deviceName }) => ({ input: { username, password, deviceName } })],
    ["#register-form", "auth_register", (fields) => fields],
    ["#password-form", "auth_change_password", (fields) => fields],
  ];
  for (const [selector, command, args] of forms) {
    $(selector).addEventListener("submit", async (event) => {
      event.preventDefault();
      const form = event.currentTarget;
      const answer = await busy(form, command, args(values(form)));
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
    if (answer.ok || describeError(answer.error).code !== "session_busy") show("signin");
    if (!answer.ok) showFormError(screen().querySelector(`[data-for=${screen().dataset.view}]`), answer.error);
  });

  // A sign-out from elsewhere (a refused refresh, the server's event stream)
  // reaches the page as a signed-out content view.
  listen("content-state", (view) => {
    const current = screen().dataset.view;
    if (!view.authenticated && (current === "session" || current === "password")) show("signin");
  });

  show("restoring");
  const restored = await busy(null, "auth_current", {});
  if (restored.ok && restored.value !== null) {
    renderSession(restored.value);
    return;
  }
  show("signin");
  if (!restored.ok) showFormError($("#signin-form"), restored.error);
}
