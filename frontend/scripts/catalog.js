// The catalog screen: the packages the account may use, with the content
// language chosen here. Each row says what the chosen language offers and
// where this device stands with it: downloading (with its share), installed
// (with the version the download history records), or an update, when the
// language offers another version than the one installed. The list is
// virtualised: only the rows in view exist in the page, so a catalog of
// 100,000 packages scrolls like one of ten; the arrow keys move through it
// and Enter opens a row's details. A failed load shows its message with a
// retry, and one that failed because the server was out of reach is made
// again once the server is back. A new deployment of the chosen language
// reloads its releases.

import { $, LANGUAGE_NAMES, LANGUAGE_OF_LOCALE, UNREACHABLE, codeOf, formatBytes, formatCount, messageSlot, percentOf } from "./common.js";
import { EVENTS, invoke, listen } from "./ipc.js";
import { accountState, watchAccount } from "./account.js";
import { watchConnection } from "./live.js";
import { belongsTo, downloadRunning, recordsOnDisk, startDownload, watchDownloads } from "./downloads.js";
import { shownScreen, watchScreen } from "./screens.js";
import { recheckSignIn } from "./signin.js";

const ROW_HEIGHT = 36;
const OVERSCAN = 6;
const LOCALES = ["en", "ru", "zh-CN"];

const model = {
  items: [],       // catalog items as the native side answers them
  shown: [],       // the items that pass the filter, in catalog order
  lane: new Map(), // packageCode -> release of the chosen language's lane
  locale: "en",
  loadedEpoch: null,
  loading: false,
  selected: null,
  cursor: 0,       // the row the arrow keys are on, an index into `shown`
  deployment: null, // the deployment id of the chosen language's lane as loaded
  downloads: { history: [], active: null },
  errorCode: null, // the code of the load error shown, for a retry once the server is back
  queued: false,   // a load asked for by the server's news while one ran
};

// Where the screen shows a failed load, set at start.
const slots = { loadError: null };

// What is worked out once per list rather than per keystroke (see
// updateCount and searchTexts); a new list lets go of it.
const NOT_COUNTED = { items: null, lane: null, locale: null, records: null, updates: 0 };
const NOT_SEARCHED = { items: null, locale: null, texts: [] };
const memo = { counted: NOT_COUNTED, searched: NOT_SEARCHED };

function titleOf(item) {
  const meta = item.catalogMetadata ?? {};
  const titles = meta.titles && typeof meta.titles === "object" ? meta.titles : {};
  const title = titles[model.locale] ?? meta.title;
  return typeof title === "string" && title !== "" ? title : item.packageCode;
}

// Every title the item has, in any language.
function titlesOf(item) {
  const meta = item.catalogMetadata ?? {};
  const titles = meta.titles && typeof meta.titles === "object" ? Object.values(meta.titles) : [];
  return [meta.title, ...titles].filter((title) => typeof title === "string" && title !== "");
}

// The history record of what is installed of the item: the newest of those
// of the release the chosen language offers or recorded under any of the
// item's titles (an earlier release of the same package), among the records
// of what each folder holds now.
function installedOf(item) {
  const release = model.lane.get(item.packageCode);
  const titles = titlesOf(item);
  return recordsOnDisk().find((record) => belongsTo(record, release, titles)) ?? null;
}

function stateOf(item) {
  const active = model.downloads.active;
  if (active !== null && active.packageCode === item.packageCode && downloadRunning()) {
    const percent = percentOf(active.bytesReceived, active.totalBytes);
    const text = active.state === "downloading" && percent !== null ? `Downloading ${percent}%`
      : active.state === "preparing" ? "Getting ready\u2026" : active.state === "downloading" ? "Downloading\u2026" : "Installing\u2026";
    return { text, kind: "downloading" };
  }
  const release = model.lane.get(item.packageCode);
  const installed = installedOf(item);
  const sameLanguage = installedInChosenLanguage(installed);
  const installedText = installed === null ? ""
    : `Installed ${installed.version}${sameLanguage || !installed.language ? "" : ` (${LANGUAGE_NAMES[installed.language] ?? installed.language})`}`;
  if (!release) return installed ? { text: installedText, kind: "installed" } : { text: "Not offered in this language", kind: "none" };
  if (installed === null) return { text: "Not installed", kind: "available" };
  if (isUpdate(release, installed)) return { text: `Update: ${installed.version} \u2192 ${release.version}`, kind: "update" };
  return { text: installedText, kind: sameLanguage ? "current" : "installed" };
}

function installedInChosenLanguage(installed) {
  return installed !== null && installed.language === LANGUAGE_OF_LOCALE[model.locale];
}

// An update: the chosen language's lane offers another version than the one
// installed in that language.
function isUpdate(release, installed) {
  return Boolean(release) && installedInChosenLanguage(installed) && installed.version !== release.version;
}

// How many items have an update (the rule of a row's state, a running
// download aside), worked out once per list, lane, language and download
// history rather than per keystroke. Only an item that a record on disk names,
// by the lane's release or by one of its titles, can have something
// installed, so the others are passed over without working out their state.
function updateCount() {
  const records = recordsOnDisk();
  const { counted } = memo;
  if (counted.items === model.items && counted.lane === model.lane && counted.locale === model.locale
    && counted.records === records) return counted.updates;
  let updates = 0;
  if (records.length > 0) {
    const ids = new Set(records.map((record) => record.packageId));
    const titles = new Set(records.map((record) => record.title));
    for (const item of model.items) {
      const release = model.lane.get(item.packageCode);
      if (!release || (!ids.has(release.releaseId) && !titlesOf(item).some((title) => titles.has(title)))) continue;
      if (isUpdate(release, installedOf(item))) updates++;
    }
  }
  memo.counted = { items: model.items, lane: model.lane, locale: model.locale, records, updates };
  return updates;
}

// The filter's lower-case search text of every item, worked out once per list
// and language rather than per keystroke.
function searchTexts() {
  if (memo.searched.items !== model.items || memo.searched.locale !== model.locale) {
    memo.searched = {
      items: model.items,
      locale: model.locale,
      texts: model.items.map((item) => `${titleOf(item)} ${item.packageCode} ${item.regionCode ?? ""}`.toLowerCase()),
    };
  }
  return memo.searched.texts;
}

// A new list lets go of what was worked out for the previous one, so that a
// large list is not kept alive beside its successor (or after a sign-out).
function setItems(items) {
  model.items = items;
  memo.counted = NOT_COUNTED;
  memo.searched = NOT_SEARCHED;
}

const ACTION_LABELS = { update: "Update", current: "Reinstall", installed: "Download", available: "Download" };

// ---- the virtualised list ------------------------------------------------

const pool = [];

function rowElement(index) {
  while (pool.length <= index) {
    const row = document.createElement("div");
    row.className = "catalog-row";
    row.setAttribute("role", "row");
    for (const field of ["title", "region", "version", "state"]) {
      const cell = document.createElement("span");
      cell.className = `cell cell-${field}`;
      cell.dataset.cell = field;
      row.append(cell);
    }
    const action = document.createElement("span");
    action.className = "cell cell-action";
    const button = document.createElement("button");
    button.type = "button";
    button.className = "catalog-download";
    button.textContent = "Download";
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      download(model.shown[Number(row.dataset.index)]);
    });
    action.append(button);
    row.append(action);
    row.addEventListener("click", () => select(Number(row.dataset.index)));
    pool.push(row);
  }
  return pool[index];
}

function renderRows() {
  const viewport = $("#catalog-viewport");
  const rows = $("#catalog-rows");
  $("#catalog-spacer").style.height = `${model.shown.length * ROW_HEIGHT}px`;
  const first = Math.max(0, Math.floor(viewport.scrollTop / ROW_HEIGHT) - OVERSCAN);
  const count = Math.min(model.shown.length - first, Math.ceil(viewport.clientHeight / ROW_HEIGHT) + 2 * OVERSCAN);
  const wanted = [];
  for (let i = 0; i < count; i++) {
    const index = first + i;
    const item = model.shown[index];
    const row = rowElement(i);
    row.dataset.index = String(index);
    row.style.transform = `translateY(${index * ROW_HEIGHT}px)`;
    row.classList.toggle("selected", model.selected === item);
    row.classList.toggle("cursor", model.cursor === index);
    row.setAttribute("aria-selected", String(model.selected === item));
    const state = stateOf(item);
    const release = model.lane.get(item.packageCode);
    const cells = row.children;
    const title = titleOf(item);
    cells[0].textContent = title;
    cells[0].title = title;
    cells[1].textContent = item.regionCode ?? "";
    cells[1].title = item.regionCode ?? "";
    cells[2].textContent = versionOf(item) ?? "";
    cells[3].textContent = state.text;
    cells[3].title = state.text;
    const button = cells[4].firstChild;
    button.hidden = !release || state.kind === "downloading";
    button.disabled = downloadRunning();
    button.textContent = ACTION_LABELS[state.kind] ?? "Download";
    row.dataset.state = state.kind;
    wanted.push(row);
  }
  rows.replaceChildren(...wanted);
}

// What the empty table says while there is no list: the account's state
// decides whether one can be loaded at all.
const WAITING_TEXTS = {
  checking: "Checking for a saved sign-in\u2026",
  waiting: "Your saved sign-in is kept. The catalog loads once Korvelin can be reached again.",
};

function renderEmpty() {
  const empty = $("#catalog-empty");
  const needle = $("#catalog-filter").value.trim();
  const text = model.loading && model.items.length === 0 ? "Loading the catalog\u2026"
    : model.items.length === 0 ? WAITING_TEXTS[accountState()] ?? (model.loadedEpoch === null ? "" : "No packages for this account.")
      : model.shown.length === 0 ? `No package matches \u201c${needle}\u201d.` : "";
  empty.textContent = text;
  empty.hidden = text === "";
}

function renderStatus() {
  // No list is loaded (none yet, it is loading, or a sign-in change emptied
  // it): there is nothing to count, and the empty table says why.
  if (model.loadedEpoch === null && model.items.length === 0) {
    $("#catalog-status").textContent = "";
    return;
  }
  const updates = updateCount();
  $("#catalog-status").textContent =
    `${formatCount(model.items.length)} packages` +
    (model.shown.length !== model.items.length ? `, ${formatCount(model.shown.length)} shown` : "") +
    (updates ? `, ${formatCount(updates)} with an update` : "");
}

function applyFilter() {
  const needle = $("#catalog-filter").value.trim().toLowerCase();
  if (needle === "") {
    model.shown = model.items;
  } else {
    const texts = searchTexts();
    model.shown = model.items.filter((_, index) => texts[index].includes(needle));
  }
  // The details belong to a shown package.
  if (model.selected !== null && !model.shown.includes(model.selected)) clearDetail();
  model.cursor = Math.min(model.cursor, Math.max(0, model.shown.length - 1));
  renderStatus();
  renderEmpty();
  renderRows();
}

function clearDetail() {
  model.selected = null;
  $("#catalog-detail").hidden = true;
  $("#catalog-detail-title").textContent = "";
  $("#catalog-detail-text").textContent = "";
  $("#catalog-detail-ids").textContent = "";
}

// ---- loading -------------------------------------------------------------

// A load refused as signed out asks to sign in, unless the account is signed
// in (the session was asked for again and the server still refused it): then
// the message is the refusal's own, with a retry.
function showError(error) {
  const signedOut = codeOf(error) === "unauthorized" && accountState() !== "signed-in";
  model.errorCode = codeOf(error);
  slots.loadError.show(signedOut ? "Sign in to see the catalog." : error);
  $("#catalog-retry").hidden = signedOut;
}

function clearError() {
  model.errorCode = null;
  slots.loadError.clear();
}

function setLane(lane) {
  model.lane = new Map((lane?.releases ?? []).map((release) => [release.packageCode, release]));
}

async function currentEpoch() {
  const view = await invoke("content_state");
  return { epoch: view.authEpoch, authenticated: view.authenticated };
}

const SIGNED_OUT = { code: "unauthorized", message: "Please sign in again.", technical: null };

// One content sync for the chosen language; the catalog is loaded too when
// asked for (or when the lane changed). A session that changed in between is
// retried once with the new epoch. A refusal as signed out while the account
// reads signed in has the session asked for again, once: a session still
// held is tried again, else the account's new state says why there is no list.
async function sync(refreshCatalog) {
  if (model.loading) return;
  // No list can be had before the saved sign-in is back; the empty table says so.
  if (WAITING_TEXTS[accountState()] !== undefined) {
    clearError();
    applyFilter();
    return;
  }
  model.loading = true;
  const screen = $("#screen-catalog");
  screen.setAttribute("aria-busy", "true");
  $("#catalog-refresh").disabled = true;
  renderStatus();
  renderEmpty();
  try {
    let rechecked = false;
    for (let attempt = 0; ; attempt++) {
      try {
        const { epoch, authenticated } = await currentEpoch();
        if (!authenticated) throw SIGNED_OUT;
        const reply = await invoke("content_sync", {
          contentLocale: model.locale,
          authEpoch: epoch,
          refreshCatalog: refreshCatalog || model.loadedEpoch !== epoch,
        });
        setLane(reply.lane);
        if (Array.isArray(reply.catalog)) setItems(reply.catalog);
        model.loadedEpoch = epoch;
        model.deployment = reply.lane?.deploymentId ?? null;
        screen.dataset.loaded = "true";
        clearError();
        break;
      } catch (error) {
        if (error?.code === "content_update_stale" && attempt === 0) continue;
        if (codeOf(error) === "unauthorized" && !rechecked && accountState() === "signed-in") {
          rechecked = true;
          if (await recheckSignIn() === "signed-in") continue;
        }
        throw error;
      }
    }
  } catch (error) {
    showError(error);
  } finally {
    model.loading = false;
    screen.removeAttribute("aria-busy");
    $("#catalog-refresh").disabled = WAITING_TEXTS[accountState()] !== undefined;
    applyFilter();
  }
  if (model.queued) {
    model.queued = false;
    sync(false);
  }
}

// A load once the one running (if any) has ended.
function syncSoon() {
  if (model.loading) model.queued = true;
  else sync(false);
}

// The one version a row shows, and where it comes from: the chosen
// language's release, else the catalog's own entry.
function versionOf(item) {
  const release = model.lane.get(item.packageCode);
  return release ? release.version : item.version;
}

async function select(index) {
  const item = model.shown[index];
  if (!item) return;
  model.selected = item;
  model.cursor = index;
  renderRows();
  const detail = $("#catalog-detail");
  detail.hidden = false;
  $("#catalog-detail-title").textContent = titleOf(item);
  $("#catalog-detail-text").textContent = "";
  const release = model.lane.get(item.packageCode);
  const language = LANGUAGE_NAMES[LANGUAGE_OF_LOCALE[model.locale]];
  const version = versionOf(item) && (release ? `version ${versionOf(item)} in ${language}` : `version ${versionOf(item)} in the catalog`);
  $("#catalog-detail-ids").textContent =
    [`Package ${item.packageCode}`, item.requiredPlan && `plan ${item.requiredPlan}`, version,
      formatBytes(release?.sizeBytes ?? item.sizeBytes)].filter(Boolean).join(" \u00b7 ");
  if (!release) {
    $("#catalog-detail-text").textContent = "This package is not offered in the chosen content language.";
    return;
  }
  try {
    const presentation = await invoke("content_presentation", { releaseId: release.releaseId, contentLocale: model.locale });
    if (model.selected !== item) return;
    if (typeof presentation.title === "string") $("#catalog-detail-title").textContent = presentation.title;
    if (typeof presentation.summary === "string") $("#catalog-detail-text").textContent = presentation.summary;
  } catch (error) {
    if (model.selected === item) messageSlot($("#catalog-detail-text")).show(error);
  }
}

// Downloads the release the chosen language's lane carries for the item.
function download(item) {
  const release = item && model.lane.get(item.packageCode);
  if (release) startDownload(release, model.locale, titleOf(item), titlesOf(item));
}

// The arrow keys, Page Up and Down, Home and End move through the rows;
// Enter opens the row's details.
function onKey(event) {
  const viewport = $("#catalog-viewport");
  const page = Math.max(1, Math.floor(viewport.clientHeight / ROW_HEIGHT) - 1);
  const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page, Home: -Infinity, End: Infinity };
  if (model.shown.length === 0) return;
  if (event.key === "Enter") {
    event.preventDefault();
    select(model.cursor);
    return;
  }
  if (!(event.key in moves)) return;
  event.preventDefault();
  model.cursor = Math.max(0, Math.min(model.shown.length - 1, model.cursor + moves[event.key]));
  const top = model.cursor * ROW_HEIGHT;
  if (top < viewport.scrollTop) viewport.scrollTop = top;
  else if (top + ROW_HEIGHT > viewport.scrollTop + viewport.clientHeight) viewport.scrollTop = top + ROW_HEIGHT - viewport.clientHeight;
  renderRows();
}

function isActive() {
  return shownScreen() === "catalog";
}

export function startCatalog() {
  slots.loadError = messageSlot($("#catalog-error"));
  let history = null;
  watchDownloads((downloads) => {
    model.downloads = downloads;
    if (downloads.history !== history) {
      history = downloads.history;
      renderStatus();
    }
    renderRows();
  });
  const localeSelect = $("#catalog-locale");
  const preferred = (navigator.language ?? "en").toLowerCase();
  model.locale = preferred.startsWith("ru") ? "ru" : preferred.startsWith("zh") ? "zh-CN" : "en";
  localeSelect.value = model.locale;
  localeSelect.addEventListener("change", () => {
    if (!LOCALES.includes(localeSelect.value)) return;
    model.locale = localeSelect.value;
    clearDetail();
    sync(false);
  });
  $("#catalog-filter").addEventListener("input", () => {
    $("#catalog-viewport").scrollTop = 0;
    applyFilter();
  });
  $("#catalog-refresh").addEventListener("click", () => sync(true));
  $("#catalog-retry").addEventListener("click", () => sync(true));
  let frame = 0;
  $("#catalog-viewport").addEventListener("scroll", () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      renderRows();
    });
  });
  addEventListener("resize", () => renderRows());
  $("#catalog-viewport").addEventListener("keydown", onKey);
  watchScreen((name) => {
    $("#screen-catalog").classList.toggle("active", name === "catalog");
    if (name !== "catalog") return;
    $("#catalog-filter").focus();
    if (model.loadedEpoch === null || model.items.length === 0) sync(true);
    else renderRows();
  });
  // The account decides whether there can be a list.
  watchAccount((account) => {
    if (account === "signed-in") {
      if (model.errorCode === "unauthorized") clearError();
      if (isActive() && (model.loadedEpoch === null || model.items.length === 0)) sync(true);
    } else if (account === "signed-out") {
      if (isActive() && model.items.length === 0) showError(SIGNED_OUT);
    } else {
      clearError();
    }
    // Nothing can be loaded before the saved sign-in is back.
    $("#catalog-refresh").disabled = model.loading || WAITING_TEXTS[account] !== undefined;
    applyFilter();
  });
  // A load that failed because the server was out of reach is made again
  // once the server answers again.
  watchConnection((connection) => {
    if (!UNREACHABLE.has(model.errorCode) || !connection.reachable || accountState() !== "signed-in") return;
    sync(true);
  });
  // A new deployment of the chosen language, announced by the server, brings
  // new releases: the lane (and with it the catalog) is loaded again.
  let announced = null;
  listen(EVENTS.CONTENT_STATE, (view) => {
    if (!view.authenticated || view.authEpoch !== model.loadedEpoch || !Array.isArray(view.state)) return;
    const deployment = view.state.find((entry) => entry.contentLocale === model.locale)?.deploymentId ?? null;
    if (deployment === null || deployment === announced) return;
    announced = deployment;
    if (deployment !== model.deployment) syncSoon();
  });
  // A sign-in change empties the list; the next visit (or this one) reloads.
  listen(EVENTS.CONTENT_STATE, (view) => {
    if (model.loadedEpoch === null || view.authEpoch === model.loadedEpoch) return;
    setItems([]);
    model.lane = new Map();
    model.loadedEpoch = null;
    $("#screen-catalog").dataset.loaded = "false";
    clearDetail();
    applyFilter();
    if (!view.authenticated) showError(SIGNED_OUT);
    else if (isActive()) sync(true);
  });
}
