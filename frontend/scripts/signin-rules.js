// The checks the native side makes of a sign-in form before it sends
// anything, made here first so that the user learns what is wrong in words
// that say it. The native side still checks everything; these only spare a
// round trip and a generic refusal. Each rule answers a message or null.

// Unicode White_Space.
const SPACE = "[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]";
const EDGES = new RegExp(`^${SPACE}+|${SPACE}+$`, "gu");
const ANY_SPACE = new RegExp(SPACE, "u");

const trim = (text) => text.replace(EDGES, "");
const characters = (text) => [...text].length;
const bytes = (text) => new TextEncoder().encode(text).length;

// Sign-in: lengths in characters; the username limit counts the spaces
// around it too.
export function checkLogin({ username = "", password = "", deviceName = "" }) {
  if (trim(username) === "") return "Enter your username or email.";
  if (characters(username) > 64) return "A username or email has at most 64 characters.";
  if (password === "") return "Enter your password.";
  if (characters(password) > 256) return "A password has at most 256 characters.";
  if (characters(deviceName) > 128) return "The device name can have at most 128 characters.";
  return null;
}

// A new account: lengths in bytes of UTF-8, so a name in Cyrillic or Chinese
// letters reaches the limit with fewer letters.
export function checkRegistration({ username = "", email = "", password = "" }) {
  const name = trim(username);
  if (name === "") return "Enter a username.";
  if (bytes(name) > 64) return "A username can be at most 64 bytes long (32 Cyrillic or 21 Chinese letters).";
  const address = trim(email).replace(/[A-Z]/g, (c) => c.toLowerCase());
  const parts = address.split("@");
  const valid = bytes(address) >= 3 && bytes(address) <= 254 && parts.length === 2 && !ANY_SPACE.test(address) &&
    parts[0] !== "" && parts[1] !== "" && parts[1].includes(".");
  if (!valid) return "Enter a valid email address.";
  if (bytes(password) < 12) return "Password must contain at least 12 characters.";
  if (bytes(password) > 256) return "A password can be at most 256 bytes long.";
  return null;
}

export function checkNewPassword({ password = "" }) {
  const count = characters(password);
  return count < 12 || count > 256 ? "Use a password with 12 to 256 characters." : null;
}
