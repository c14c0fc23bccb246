// The page's only way to the native side: named commands with JSON
// arguments, and events pushed by the native side.

const listeners = new Map();
const failureWatchers = new Set();

function channel() {
  return globalThis.webkit?.messageHandlers?.korvelin ?? null;
}

// The start-up commands index.html sent before any module ran, by name. While
// the page starts, the first call of each without arguments takes its reply
// and sends nothing; a command left here was sent for nothing.
const startupCommands = globalThis[Symbol.for("korvelin.startup-commands")] ?? new Map();
// The events that arrived while the page started, in order: index.html keeps
// those before this module runs, the receiver below those after.
const startupEvents = globalThis[Symbol.for("korvelin.startup-events")] ?? [];
let starting = true;

// The page has started and its modules listen: the events kept meanwhile are
// delivered, and from now on every call is sent, so that no later call gets a
// reply from the start.
export function endStartup() {
  starting = false;
  for (const [event, payloadText] of startupEvents.splice(0)) deliver(event, payloadText);
}

function send(handler, command, args) {
  const sent = starting ? startupCommands.get(command) : undefined;
  if (sent !== undefined && Object.keys(args).length === 0) {
    startupCommands.delete(command);
    return sent;
  }
  return handler.postMessage(JSON.stringify({ cmd: command, payload: args }));
}

// Calls a native command. Resolves with its JSON answer; rejects with what
// the native side sent: the error envelope {code, message, technical} of a
// failed command, or a plain text when the shell itself refused the call.
export async function invoke(command, args = {}) {
  const handler = channel();
  if (handler === null) {
    throw { code: "native_unavailable", message: "The launcher's native side is not reachable.", technical: null };
  }
  const reply = await send(handler, command, args);
  const value = JSON.parse(reply.json);
  if (reply.ok) return value;
  for (const watch of [...failureWatchers]) {
    try {
      watch(command, value);
    } catch (error) {
      console.error(`failure watcher of ${command} failed`, error);
    }
  }
  throw value;
}

// Calls `watch(command, error)` with every command the native side rejects,
// before the caller sees the rejection.
export function watchFailures(watch) {
  failureWatchers.add(watch);
}

// The events the native side sends, under the names it sends them with:
// kebab-case, and the updater's with its scheme. The page's modules tell each
// other of changes through their `watch...` functions, not through events.
export const EVENTS = Object.freeze({
  MAINTENANCE_STATE: "maintenance-state",
  CONTENT_STATE: "content-state",
  DOWNLOAD_PROGRESS: "download-progress",
  UPDATE_PROGRESS: "korvelin://update-progress",
});

// Calls `handler` with the payload of every event named `event` (one of
// EVENTS). Answers a function that stops listening.
export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return () => listeners.get(event)?.delete(handler);
}

// The text to show for a rejected call.
export function describeError(error) {
  if (error !== null && typeof error === "object" && typeof error.message === "string") {
    return { message: error.message, code: error.code ?? "", technical: error.technical ?? null };
  }
  return { message: String(error), code: "", technical: null };
}

// A shell refusal of a command this build does not have yet.
export function isUnknownCommand(error, command) {
  return typeof error === "string" && error === `Command ${command} not found`;
}

function deliver(event, payloadText) {
  let payload;
  try {
    payload = JSON.parse(payloadText);
  } catch {
    return;
  }
  for (const handler of [...(listeners.get(event) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`listener of ${event} failed`, error);
    }
  }
}

// The native side calls this, in order, once per event.
Object.defineProperty(globalThis, "__korvelinReceive", {
  value(event, payloadText) {
    if (starting) startupEvents.push([event, payloadText]);
    else deliver(event, payloadText);
  },
  writable: false,
  configurable: false,
});
