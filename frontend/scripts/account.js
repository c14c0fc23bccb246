// The one account state every screen shows. The sign-in screen owns it and
// sets it from what the native side answered:
//   "checking"    a saved sign-in is being looked for at start,
//   "waiting"     a saved sign-in is kept while the server cannot be reached,
//   "signed-out"  no sign-in (the form is shown),
//   "signed-in"   a session is in use.
// The other screens and the sidebar follow it, so that none of them says
// "sign in" while the saved sign-in waits for the server.

const account = {
  state: "checking",
  watchers: new Set(),
};

export function accountState() {
  return account.state;
}

export function setAccountState(next) {
  if (next === account.state) return;
  account.state = next;
  for (const watch of account.watchers) watch(account.state);
}

// Calls `watch(state)` now and after every change.
export function watchAccount(watch) {
  account.watchers.add(watch);
  watch(account.state);
}

// Whether the launcher holds an account in `state`: a session, or a saved
// sign-in that waits for the server. Such an account is not asked to sign in.
export function holdsAccount(state) {
  return state === "signed-in" || state === "waiting";
}

// The sidebar's words for each state.
export const ACCOUNT_WORDS = {
  checking: "checking for a saved sign-in\u2026",
  waiting: "saved sign-in, server not reached",
  "signed-out": "signed out",
  "signed-in": "signed in",
};
