// What every screen uses: element lookup, the text of a rejected command,
// messages that belong to one action, and number and time formatting.

import { describeError } from "./ipc.js";

export { describeError };

export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

// The user's words for a rejected command: the native side's message as it
// came. Codes and technical texts stay out of sight.
export function messageOf(error) {
  return describeError(error).message;
}

export function codeOf(error) {
  return describeError(error).code;
}

// A place on the page for the message of one action or state. `show` puts
// the message there, `clear` takes it away when the action succeeded or the
// state changed; an element with [data-message] inside the target receives
// the text, else the target itself.
export function messageSlot(target) {
  const textOf = () => target.querySelector("[data-message]") ?? target;
  return {
    show(errorOrText) {
      textOf().textContent = typeof errorOrText === "string" ? errorOrText : messageOf(errorOrText);
      target.hidden = false;
    },
    clear() {
      textOf().textContent = "";
      target.hidden = true;
    },
    get shown() {
      return !target.hidden;
    },
  };
}

// The download's language for each content language of the catalog.
export const LANGUAGE_OF_LOCALE = { en: "EN", ru: "RU", "zh-CN": "CN" };

// Digits grouped by commas, whatever locale data the web view has.
export function formatCount(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

export function formatBytes(value) {
  if (typeof value !== "number") return "";
  if (value < 1024) return `${value} B`;
  if (value < 1024 * 1024) return `${(value / 1024).toFixed(1)} KiB`;
  return `${(value / (1024 * 1024)).toFixed(1)} MiB`;
}

// Whole seconds, rounded up, in the largest two units that say them.
export function formatDuration(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return "";
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole} s`;
  if (whole < 3600) {
    const rest = whole % 60;
    return `${Math.floor(whole / 60)} min${rest ? ` ${rest} s` : ""}`;
  }
  const minutes = Math.floor((whole % 3600) / 60);
  return `${Math.floor(whole / 3600)} h${minutes ? ` ${minutes} min` : ""}`;
}

// Every time on the page is on the 24-hour clock.
export function formatClock(date) {
  return date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });
}

export function formatDateTime(date) {
  return date.toLocaleString([], {
    year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23",
  });
}

// The language names of the download languages.
export const LANGUAGE_NAMES = { EN: "English", RU: "Russian", CN: "Chinese" };

// Codes of a command that failed because the server could not be reached.
export const UNREACHABLE = new Set(["network_error", "timeout", "server_unavailable"]);

export function percentOf(received, total) {
  if (!total) return null;
  return Math.min(100, Math.floor(((received ?? 0) * 100) / total));
}
