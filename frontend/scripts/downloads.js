// The downloads screen: where packages are installed, the progress of the
// running download with its speed, time left, cancel button and retry, and
// the history of installed packages. Downloads start from the catalog.
//
// The folder shown under "Install into" is the one the next download uses.
// The native side accepts a picked folder only when it was picked in this
// run; a folder remembered from an earlier run is therefore asked for again,
// with the folder picker, before a download starts there.
//
// Every download installs the same file, waypoints.json, into its folder, and
// the history keeps one record per package and file: the newest record of a
// file names the package that file holds now. A download into a folder that
// holds another package says so first, and the user may replace it or choose
// another folder.

import { $, LANGUAGE_OF_LOCALE, formatBytes, formatDateTime, formatDuration, messageOf, messageSlot, percentOf } from "./common.js";
import { EVENTS, invoke, listen } from "./ipc.js";
import { shownScreen, watchScreen } from "./screens.js";

// The folder last picked, kept by the page across restarts.
const REMEMBERED_KEY = "korvelin.downloadFolder";

function readRemembered() {
  try {
    return globalThis.localStorage?.getItem(REMEMBERED_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeRemembered(folder) {
  try {
    if (folder === null) globalThis.localStorage?.removeItem(REMEMBERED_KEY);
    else globalThis.localStorage?.setItem(REMEMBERED_KEY, folder);
  } catch {
    // Storage may be unavailable; the choice still holds for this run.
  }
}

const destination = {
  defaultFolder: null,
  pickedThisRun: null,
  remembered: readRemembered(),
};

// A remembered folder that the native side would refuse until it is picked again.
function rememberedOnly() {
  const { remembered, pickedThisRun, defaultFolder } = destination;
  return pickedThisRun === null && remembered !== null && remembered !== defaultFolder ? remembered : null;
}

function renderDestination() {
  const { pickedThisRun, defaultFolder } = destination;
  const earlier = rememberedOnly();
  $("#download-folder").textContent = nextFolder() ?? "\u2026";
  $("#download-folder-origin").textContent =
    pickedThisRun !== null ? "by you, in this session"
      : earlier !== null ? "by you, in an earlier session; Download asks you to choose it again"
        : "the default folder";
  $("#default-folder").textContent = defaultFolder ?? "\u2026";
  $("#use-default-folder").hidden = earlier === null && pickedThisRun === null;
}

// ---- the state other screens follow ---------------------------------------

const state = {
  history: [],     // download records, as the native side answers them
  active: null,    // {packageCode, title, requestId, state, bytesReceived, totalBytes} of the shown download
};
const watchers = new Set();

// Calls `watch(state)` after every change of the history or the shown download.
export function watchDownloads(watch) {
  watchers.add(watch);
  watch(state);
}

function changed() {
  for (const watch of watchers) watch(state);
}

// The progress panel's own state.
const panel = {
  lastRequest: null,  // {release, locale, title, titles} of the download shown, for a retry
  rate: null,         // {at, bytes, speed}: bytes per second, smoothed
  asking: false,      // a question about the download about to start is open
};

// What is worked out once per history: the records of what each file holds now.
const memo = { onDisk: { history: null, records: [], byFile: new Map() } };

// Where the screen says things, set at start: the shown download's failure,
// what the user did to it (a cancel, which is no failure), a refused folder,
// and the page's banner for a download started away from this screen.
const slots = { failure: null, note: null, destinationError: null, banner: null };

const FINAL_STATES = new Set(["completed", "failed", "cancelled"]);

export function downloadRunning() {
  return state.active !== null && !FINAL_STATES.has(state.active.state) && state.active.state !== "not started";
}

// ---- history ---------------------------------------------------------------

function folderOf(path) {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : path;
}

// The records of what each file holds now, newest first: of the records of
// one file (the history is newest first) only the first is still on disk.
function filesNow() {
  if (memo.onDisk.history !== state.history) {
    const byFile = new Map();
    for (const record of state.history) if (!byFile.has(record.localPath)) byFile.set(record.localPath, record);
    memo.onDisk = { history: state.history, records: [...byFile.values()], byFile };
  }
  return memo.onDisk;
}

export function recordsOnDisk() {
  return filesNow().records;
}

// Whether a record is of the package a release belongs to: the release
// itself, or one recorded under one of the package's titles (an earlier
// release of it).
export function belongsTo(record, release, titles) {
  return Boolean(release && record.packageId === release.releaseId) || titles.includes(record.title);
}

// The record of the package the folder holds now, or null.
function holderOf(folder) {
  return filesNow().byFile.get(`${folder.replace(/\/+$/, "")}/waypoints.json`) ?? null;
}

function setHistory(records) {
  state.history = Array.isArray(records) ? records : [];
  renderHistory(state.history, filesNow().byFile);
  changed();
}

// The history list, newest first; `byFile` is what each file holds now.
function renderHistory(history, byFile) {
  const list = $("#download-history");
  list.replaceChildren();
  if (history.length === 0) {
    const empty = document.createElement("li");
    empty.className = "muted";
    empty.textContent = "No downloads yet.";
    list.append(empty);
  }
  for (const record of history) {
    const item = document.createElement("li");
    item.className = "history-record";
    const holder = byFile.get(record.localPath);
    const fields = {
      title: record.title,
      version: record.version,
      folder: folderOf(record.localPath),
      time: formatDateTime(new Date(record.completedAt * 1000)),
      replaced: holder === record ? "" : `replaced there by ${holder.title} ${holder.version}`,
    };
    for (const [name, text] of Object.entries(fields)) {
      if (text === "") continue;
      const span = document.createElement("span");
      span.className = `history-${name}`;
      span.dataset.field = name;
      span.textContent = text;
      span.title = text;
      item.append(span);
    }
    list.append(item);
  }
}

// ---- progress --------------------------------------------------------------

const STEP_WORDS = {
  "not started": "Not started",
  preparing: "Getting ready",
  downloading: "Downloading",
  verifying: "Checking the download",
  installing: "Installing",
  completed: "Installed",
  failed: "Failed",
  cancelled: "Cancelled",
};

// Speed and time left from successive "downloading" events.
function measureRate(progress) {
  if (progress.state !== "downloading") {
    if (progress.state !== "verifying" && progress.state !== "installing") panel.rate = null;
    return { speed: "", eta: "" };
  }
  const now = performance.now();
  const bytes = progress.bytesReceived ?? 0;
  const last = panel.rate;
  if (last === null || bytes < last.bytes) {
    panel.rate = { at: now, bytes, speed: null };
  } else if (now > last.at) {
    const instant = ((bytes - last.bytes) * 1000) / (now - last.at);
    panel.rate = { at: now, bytes, speed: last.speed === null ? instant : last.speed * 0.7 + instant * 0.3 };
  }
  const rate = panel.rate;
  if (!rate.speed) return { speed: "", eta: "" };
  return {
    speed: `${formatBytes(Math.round(rate.speed))}/s`,
    eta: progress.totalBytes ? formatDuration((progress.totalBytes - bytes) / rate.speed) : "",
  };
}

// Sets a fact of the panel; a fact without content is not shown at all.
function setFact(id, text) {
  const value = $(`#${id}`);
  value.textContent = text;
  value.hidden = text === "";
  value.previousElementSibling.hidden = text === "";
}

function renderPanel() {
  const shown = state.active;
  const card = $("#download-progress");
  card.hidden = shown === null;
  if (shown === null) return;
  card.dataset.state = shown.state;
  $("#download-progress-title").textContent = shown.title;
  const percent = percentOf(shown.bytesReceived, shown.totalBytes);
  setFact("download-progress-state", STEP_WORDS[shown.state] + (shown.state === "downloading" && percent !== null ? ` ${percent}%` : ""));
  setFact("download-progress-folder", shown.folder ?? "");
  const received = formatBytes(shown.bytesReceived);
  const total = formatBytes(shown.totalBytes);
  setFact("download-progress-bytes", total && received ? `${received} of ${total}` : received);
  setFact("download-progress-speed", shown.speed ?? "");
  setFact("download-progress-eta", shown.eta ?? "");
  const bar = $("#download-progress-bar");
  const ended = FINAL_STATES.has(shown.state) || shown.state === "not started";
  bar.hidden = ended && shown.state !== "completed";
  if (shown.totalBytes) {
    bar.max = shown.totalBytes;
    bar.value = shown.state === "completed" ? shown.totalBytes : shown.bytesReceived ?? 0;
  } else if (ended) {
    bar.max = 1;
    bar.value = shown.state === "completed" ? 1 : 0;
  } else {
    bar.removeAttribute("value");  // indeterminate while the size is not known yet
  }
  $("#download-cancel").hidden = ended;
  $("#download-cancel").disabled = ended;
  $("#download-retry").hidden = !(shown.state === "failed" || shown.state === "cancelled" || shown.state === "not started") || panel.lastRequest === null;
}

function onProgress(progress) {
  if (state.active === null || progress.requestId !== state.active.requestId) return;
  const { speed, eta } = measureRate(progress);
  Object.assign(state.active, {
    state: progress.state,
    bytesReceived: progress.bytesReceived ?? state.active.bytesReceived,
    totalBytes: progress.totalBytes ?? state.active.totalBytes,
    speed,
    eta,
  });
  if (progress.state === "cancelled") {
    const folder = state.active.folder;
    const holder = folder ? holderOf(folder) : null;
    slots.note.show(`Download cancelled. Nothing in ${folder ?? "the folder"} was changed` +
      (holder === null ? "." : `: it still holds ${holder.title} ${holder.version}.`));
  }
  if (progress.state === "completed") {
    slots.failure.clear();
    slots.banner.clear();
  }
  renderPanel();
  changed();
}

// The folder for the next download: the one picked in this run, the default
// folder, or, when only an earlier run's choice is known, the folder the user
// picks now. Answers undefined when the user dismissed the picker.
async function folderForDownload() {
  const earlier = rememberedOnly();
  if (earlier === null) return destination.pickedThisRun;
  const picked = await pickFolder(`Choose the folder to install into (last time: ${earlier})`, earlier);
  return picked ?? undefined;
}

// Asks whether the package another download would replace may go; answers
// "replace", "other" (choose another folder) or "cancel".
function askReplace(holder, name, folder) {
  const dialog = $("#replace-dialog");
  $("#replace-text").textContent =
    `${holder.title} ${holder.version} is installed in ${folder}. Each folder holds one package, ` +
    `so downloading ${name} there replaces it.`;
  return new Promise((resolve) => {
    const finish = (answer) => {
      dialog.removeEventListener("click", chosen);
      dialog.removeEventListener("cancel", dismissed);
      if (dialog.open) dialog.close();
      resolve(answer);
    };
    const chosen = (event) => {
      const button = event.target.closest("[data-answer]");
      if (button !== null) finish(button.dataset.answer);
    };
    const dismissed = () => finish("cancel");  // Escape
    dialog.addEventListener("click", chosen);
    dialog.addEventListener("cancel", dismissed);
    dialog.showModal();
    dialog.querySelector("[data-answer=other]").focus();
  });
}

// The folder the download of `release` goes to, once the user agreed to what
// it replaces there: null for the default folder, undefined when nothing is
// to start (and why, when the user did not choose that).
async function agreedFolder(release, name, titles) {
  let folder = await folderForDownload();
  for (;;) {
    if (folder === undefined) return { folder };
    const holder = holderOf(folder ?? destination.defaultFolder ?? "");
    if (holder === null || belongsTo(holder, release, titles)) return { folder };
    const answer = await askReplace(holder, name, folder ?? destination.defaultFolder);
    if (answer === "replace") return { folder };
    if (answer === "cancel") return { cancelled: true };
    const picked = await pickFolder(`Choose the folder to install ${name} into`, folder ?? destination.defaultFolder);
    if (picked === null) return { cancelled: true };
    folder = picked;
  }
}

// Starts one download of a release of a content lane; the progress panel
// follows its events. `release` is the lane's release object, `locale` the
// lane's content language, `title` the package's name for the user and
// `titles` every name the package has (the records of an earlier release of
// it are found by them).
export async function startDownload(release, locale, title, titles = [title]) {
  const language = LANGUAGE_OF_LOCALE[locale];
  if (!language || downloadRunning() || panel.asking) return;
  const name = title ?? release.packageCode;
  panel.lastRequest = { release, locale, title, titles };
  slots.failure.clear();
  slots.note.clear();
  slots.banner.clear();
  let chosen;
  let pickerError = null;
  panel.asking = true;
  try {
    chosen = await agreedFolder(release, name, titles);
  } catch (error) {
    chosen = { folder: undefined };
    pickerError = error;
  } finally {
    panel.asking = false;
  }
  if (chosen.cancelled) return;
  const { folder } = chosen;
  const requestId = crypto.randomUUID();
  state.active = {
    packageCode: release.packageCode, title: name, requestId, state: "preparing",
    bytesReceived: null, totalBytes: null, folder: folder ?? destination.defaultFolder,
  };
  if (folder === undefined) {
    state.active.state = "not started";
    state.active.folder = null;
    const why = pickerError === null ? "no folder was chosen" : messageOf(pickerError).replace(/\.$/, "");
    const text = `${name} was not downloaded: ${why}. Choose a folder on the Downloads screen, or use the default folder.`;
    slots.failure.show(text);
    if (shownScreen() !== "downloads") slots.banner.show(text);
    renderPanel();
    changed();
    return;
  }
  renderPanel();
  changed();
  const input = {
    packageCode: release.packageCode,
    packageId: release.releaseId,
    title: name,
    version: release.version,
    language,
    zone: null,
    requestId,
    destination: folder,
  };
  try {
    await invoke("download_content", { input });
    slots.failure.clear();
  } catch (error) {
    if (state.active?.requestId !== requestId) return;
    if (state.active.state !== "cancelled") {
      slots.failure.show(error);
      if (shownScreen() !== "downloads") slots.banner.show(`${name}: ${messageOf(error)}`);
      if (!FINAL_STATES.has(state.active.state)) state.active.state = "failed";
    }
    renderPanel();
    changed();
  }
}

// ---- the destination folder ------------------------------------------------

// The folder the next download goes to, as the screen shows it.
function nextFolder() {
  return destination.pickedThisRun ?? rememberedOnly() ?? destination.defaultFolder;
}

// Opens the native folder picker in `start` (by default the next download's
// folder); a picked folder becomes this run's choice and is remembered for
// the next run. Answers the folder or null.
async function pickFolder(title, start = nextFolder()) {
  const button = $("#choose-folder");
  button.disabled = true;
  try {
    const folder = await invoke("download_choose_folder", { title, startFolder: start });
    slots.destinationError.clear();
    if (folder !== null) {
      writeRemembered(folder);
      destination.remembered = folder;
      destination.pickedThisRun = folder;
      renderDestination();
    }
    return folder;
  } finally {
    button.disabled = false;
  }
}

export function startDownloads({ load, messages }) {
  slots.failure = messageSlot($("#download-failure"));
  slots.note = messageSlot($("#download-note"));
  slots.destinationError = messageSlot($("#destination-error"));
  slots.banner = messages;
  // The banner carries a download's message while the user is elsewhere; on
  // this screen the progress panel says it.
  watchScreen((name) => {
    $("#screen-downloads").classList.toggle("active", name === "downloads");
    if (name === "downloads") slots.banner.clear();
  });
  $("#choose-folder").addEventListener("click", () => {
    pickFolder("Choose where to install waypoints.json").then(
      (folder) => { if (folder !== null) slots.banner.clear(); },
      (error) => slots.destinationError.show(error),
    );
  });
  $("#use-default-folder").addEventListener("click", () => {
    writeRemembered(null);
    destination.remembered = null;
    destination.pickedThisRun = null;
    slots.destinationError.clear();
    slots.banner.clear();
    renderDestination();
  });
  $("#download-cancel").addEventListener("click", async () => {
    if (state.active === null) return;
    try {
      await invoke("download_cancel", { requestId: state.active.requestId });
    } catch (error) {
      slots.failure.show(error);
    }
  });
  $("#download-retry").addEventListener("click", () => {
    const { lastRequest } = panel;
    if (lastRequest !== null) startDownload(lastRequest.release, lastRequest.locale, lastRequest.title, lastRequest.titles);
  });
  listen(EVENTS.DOWNLOAD_PROGRESS, (progress) => {
    onProgress(progress);
    if (progress.state === "completed") load("download_history", {}, setHistory, $("#download-history"));
  });
  renderDestination();
  load("download_zel_root", {}, (folder) => {
    destination.defaultFolder = folder;
    renderDestination();
  }, $("#default-folder"));
  load("download_history", {}, setHistory, $("#download-history"));
}
