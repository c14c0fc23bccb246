// The downloads screen: the destination folder (the folder last chosen with
// the native folder picker, else the zel root), the history of installed
// packages, and the progress of the running download with its speed, time
// left, cancel button and retry. Downloads start from the catalog screen.

import { describeError, invoke, listen } from "./ipc.js";

const $ = (selector) => document.querySelector(selector);

// The folder last picked, kept by the page across restarts. The native side
// only accepts it for a download once it was picked again in this run.
const rememberedKey = "korvelin.downloadFolder";

function readRemembered() {
  try {
    return globalThis.localStorage?.getItem(rememberedKey) ?? null;
  } catch {
    return null;
  }
}

function remember(folder) {
  try {
    globalThis.localStorage?.setItem(rememberedKey, folder);
  } catch {
    // Storage may be unavailable; the choice still holds for this run.
  }
}

let zelRoot = null;
let pickedThisRun = null;  // the folder picked in this run, if any

function renderDestination() {
  const remembered = pickedThisRun ?? readRemembered();
  const folder = remembered ?? zelRoot;
  $("#download-folder").textContent = folder ?? "\u2026";
  $("#download-folder-origin").textContent =
    remembered === null ? "default (zel root)" : pickedThisRun !== null ? "you, in this session" : "you, earlier: choose it again before downloading";
  $("#zel-root").textContent = zelRoot ?? "\u2026";
}

function folderOf(path) {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

export function renderHistory(records) {
  const list = $("#download-history");
  list.replaceChildren();
  if (records.length === 0) {
    const empty = document.createElement("li");
    empty.className = "muted";
    empty.textContent = "No downloads yet.";
    list.append(empty);
    return;
  }
  for (const record of records) {
    const item = document.createElement("li");
    item.className = "history-record";
    const fields = {
      title: record.title,
      version: record.version,
      folder: folderOf(record.localPath),
      time: new Date(record.completedAt * 1000).toLocaleString(),
    };
    for (const [name, text] of Object.entries(fields)) {
      const span = document.createElement("span");
      span.className = `history-${name}`;
      span.dataset.field = name;
      span.textContent = text;
      item.append(span);
    }
    list.append(item);
  }
}

const activeStates = new Set(["preparing", "downloading", "verifying", "installing"]);

function formatBytes(value) {
  if (value === null || value === undefined) return "";
  if (value < 1024) return `${value} B`;
  if (value < 1024 * 1024) return `${(value / 1024).toFixed(1)} KiB`;
  return `${(value / (1024 * 1024)).toFixed(1)} MiB`;
}

let shownRequest = null;
let lastInput = null;       // the request of the download shown, for a retry
let rate = null;            // {at, bytes, speed}: bytes per second, smoothed

function formatDuration(seconds) {
  if (!Number.isFinite(seconds)) return "";
  if (seconds < 60) return `${Math.ceil(seconds)} s`;
  return `${Math.floor(seconds / 60)} min ${Math.ceil(seconds % 60)} s`;
}

// Speed and time left from successive "downloading" events.
function renderRate(progress) {
  const speedField = $("#download-progress-speed");
  const etaField = $("#download-progress-eta");
  if (progress.state !== "downloading") {
    speedField.textContent = "";
    etaField.textContent = "";
    if (progress.state !== "verifying" && progress.state !== "installing") rate = null;
    return;
  }
  const now = performance.now();
  const bytes = progress.bytesReceived ?? 0;
  if (rate === null || bytes < rate.bytes) {
    rate = { at: now, bytes, speed: null };
  } else if (now > rate.at) {
    const instant = ((bytes - rate.bytes) * 1000) / (now - rate.at);
    rate = { at: now, bytes, speed: rate.speed === null ? instant : rate.speed * 0.7 + instant * 0.3 };
  }
  if (rate.speed) {
    speedField.textContent = `${formatBytes(Math.round(rate.speed))}/s`;
    etaField.textContent = progress.totalBytes ? formatDuration((progress.totalBytes - bytes) / rate.speed) : "";
  }
}

const LANGUAGE_OF_LOCALE = { en: "EN", ru: "RU", "zh-CN": "CN" };

// Starts one download of a release of a content lane; the progress panel
// follows its events. `release` is the lane's release object, `locale` the
// lane's content language and `title` what the history shows.
export async function startDownload(release, locale, title) {
  const language = LANGUAGE_OF_LOCALE[locale];
  if (!language) return;
  const input = {
    packageCode: release.packageCode,
    packageId: release.releaseId,
    title: title ?? release.packageCode,
    version: release.version,
    language,
    zone: null,
    requestId: crypto.randomUUID(),
    destination: pickedThisRun,
  };
  lastInput = { release, locale, title };
  shownRequest = input.requestId;
  $("#download-failure").hidden = true;
  $("#download-retry").hidden = true;
  try {
    await invoke("download_content", { input });
  } catch (error) {
    const failure = $("#download-failure");
    failure.textContent = describeError(error).message;
    failure.hidden = false;
    $("#download-retry").hidden = false;
    $("#download-progress").hidden = false;
  }
}

export function renderProgress(progress) {
  const panel = $("#download-progress");
  shownRequest = progress.requestId;
  panel.hidden = false;
  panel.dataset.state = progress.state;
  $("#download-progress-state").textContent = progress.state;
  const bar = $("#download-progress-bar");
  if (progress.totalBytes) {
    bar.max = progress.totalBytes;
    bar.value = progress.bytesReceived ?? 0;
  } else {
    bar.removeAttribute("value");  // indeterminate
  }
  const received = formatBytes(progress.bytesReceived);
  const total = formatBytes(progress.totalBytes);
  $("#download-progress-bytes").textContent = total ? `${received} of ${total}` : received;
  $("#download-cancel").disabled = !activeStates.has(progress.state);
  renderRate(progress);
  if (progress.state === "cancelled") {
    const failure = $("#download-failure");
    failure.textContent = "Download cancelled. The previous waypoint file was kept.";
    failure.hidden = false;
    $("#download-retry").hidden = lastInput === null;
  }
}

async function chooseFolder(showError) {
  const button = $("#choose-folder");
  button.disabled = true;
  try {
    const folder = await invoke("download_choose_folder", { title: "Choose where to install waypoints.json" });
    if (folder !== null) {
      remember(folder);
      pickedThisRun = folder;
      renderDestination();
    }
  } catch (error) {
    showError(error);
  } finally {
    button.disabled = false;
  }
}

export function startDownloads({ load, showError }) {
  $("#choose-folder").addEventListener("click", () => chooseFolder(showError));
  $("#download-cancel").addEventListener("click", async () => {
    if (shownRequest === null) return;
    try {
      await invoke("download_cancel", { requestId: shownRequest });
    } catch (error) {
      showError(error);
    }
  });
  $("#download-retry").addEventListener("click", () => {
    if (lastInput !== null) startDownload(lastInput.release, lastInput.locale, lastInput.title);
  });
  listen("download-progress", (progress) => {
    renderProgress(progress);
    if (progress.state === "completed") load("download_history", {}, renderHistory, $("#download-history"));
  });
  renderDestination();
  load("download_zel_root", {}, (folder) => {
    zelRoot = folder;
    renderDestination();
  }, $("#download-folder"));
  load("download_history", {}, renderHistory, $("#download-history"));
}
