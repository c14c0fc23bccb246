// The catalog screen: the packages the account may use, with the content
// language chosen here, the version the language's content lane carries and
// whether that is newer than the catalog's. The list is virtualised: only the
// rows in view exist in the page, so a catalog of 100,000 packages scrolls
// like one of ten. A failed load shows its message with a retry.

import { describeError, invoke, listen } from "./ipc.js";

const ROW_HEIGHT = 36;
const OVERSCAN = 6;
const LOCALES = ["en", "ru", "zh-CN"];

const $ = (selector) => document.querySelector(selector);

const model = {
  items: [],       // catalog items as the native side answers them
  shown: [],       // the items that pass the filter, in catalog order
  lane: new Map(), // packageCode -> release of the chosen language's lane
  locale: "en",
  loadedEpoch: null,
  loading: false,
  selected: null,
};

function titleOf(item) {
  const meta = item.catalogMetadata ?? {};
  const titles = meta.titles && typeof meta.titles === "object" ? meta.titles : {};
  const title = titles[model.locale] ?? meta.title;
  return typeof title === "string" && title !== "" ? title : item.packageCode;
}

function stateOf(item) {
  const release = model.lane.get(item.packageCode);
  if (!release) return { text: "not in this language", kind: "none" };
  if (release.version !== item.version) return { text: "update available", kind: "update" };
  return { text: "up to date", kind: "current" };
}

// Digits grouped by commas, whatever locale data the web view has.
function formatCount(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

function formatSize(bytes) {
  if (typeof bytes !== "number") return "";
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KiB`;
}

// ---- the virtualised list ------------------------------------------------

const pool = [];

function rowElement(index) {
  while (pool.length <= index) {
    const row = document.createElement("div");
    row.className = "catalog-row";
    row.setAttribute("role", "row");
    for (const field of ["title", "region", "version", "lane", "state"]) {
      const cell = document.createElement("span");
      cell.className = `cell cell-${field}`;
      cell.dataset.cell = field;
      row.append(cell);
    }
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
    const state = stateOf(item);
    const release = model.lane.get(item.packageCode);
    const cells = row.children;
    cells[0].textContent = titleOf(item);
    cells[0].title = `${item.packageCode} \u2014 ${formatSize(item.sizeBytes)}`;
    cells[1].textContent = item.regionCode ?? "";
    cells[2].textContent = item.version;
    cells[3].textContent = release ? release.version : "\u2014";
    cells[4].textContent = state.text;
    row.dataset.state = state.kind;
    wanted.push(row);
  }
  rows.replaceChildren(...wanted);
}

function applyFilter() {
  const needle = $("#catalog-filter").value.trim().toLowerCase();
  model.shown = needle === ""
    ? model.items
    : model.items.filter((item) => `${titleOf(item)} ${item.packageCode} ${item.regionCode ?? ""}`.toLowerCase().includes(needle));
  const updates = model.items.reduce((n, item) => n + (stateOf(item).kind === "update" ? 1 : 0), 0);
  $("#catalog-status").textContent =
    `${formatCount(model.items.length)} packages` +
    (model.shown.length !== model.items.length ? `, ${formatCount(model.shown.length)} shown` : "") +
    (updates ? `, ${formatCount(updates)} with an update` : "");
  renderRows();
}

// ---- loading -------------------------------------------------------------

function showError(error) {
  const { message, code } = describeError(error);
  $("#catalog-error-message").textContent = code === "unauthorized" ? "Sign in to see the catalog." : message;
  $("#catalog-retry").hidden = code === "unauthorized";
  $("#catalog-error").hidden = false;
}

function setLane(lane) {
  model.lane = new Map((lane?.releases ?? []).map((release) => [release.packageCode, release]));
}

async function currentEpoch() {
  const view = await invoke("content_state");
  return { epoch: view.authEpoch, authenticated: view.authenticated };
}

// One content sync for the chosen language; the catalog is loaded too when
// asked for (or when the lane changed). A session that changed in between is
// retried once with the new epoch.
async function sync(refreshCatalog) {
  if (model.loading) return;
  model.loading = true;
  const screen = $("#screen-catalog");
  screen.setAttribute("aria-busy", "true");
  $("#catalog-error").hidden = true;
  $("#catalog-refresh").disabled = true;
  if (refreshCatalog && model.items.length === 0) $("#catalog-status").textContent = "Loading the catalog\u2026";
  try {
    for (let attempt = 0; ; attempt++) {
      const { epoch, authenticated } = await currentEpoch();
      if (!authenticated) throw { code: "unauthorized", message: "Please sign in again.", technical: null };
      try {
        const reply = await invoke("content_sync", {
          contentLocale: model.locale,
          authEpoch: epoch,
          refreshCatalog: refreshCatalog || model.loadedEpoch !== epoch,
        });
        setLane(reply.lane);
        if (Array.isArray(reply.catalog)) model.items = reply.catalog;
        model.loadedEpoch = epoch;
        screen.dataset.loaded = "true";
        break;
      } catch (error) {
        if (error?.code === "content_update_stale" && attempt === 0) continue;
        throw error;
      }
    }
  } catch (error) {
    showError(error);
  } finally {
    model.loading = false;
    screen.removeAttribute("aria-busy");
    $("#catalog-refresh").disabled = false;
    applyFilter();
  }
}

async function select(index) {
  const item = model.shown[index];
  if (!item) return;
  model.selected = item;
  renderRows();
  const detail = $("#catalog-detail");
  detail.hidden = false;
  $("#catalog-detail-title").textContent = titleOf(item);
  $("#catalog-detail-text").textContent = `${item.packageCode} \u00b7 ${item.requiredPlan} \u00b7 ${formatSize(item.sizeBytes)}`;
  const release = model.lane.get(item.packageCode);
  if (!release) return;
  try {
    const presentation = await invoke("content_presentation", { releaseId: release.releaseId, contentLocale: model.locale });
    if (model.selected !== item) return;
    if (typeof presentation.title === "string") $("#catalog-detail-title").textContent = presentation.title;
    if (typeof presentation.summary === "string") $("#catalog-detail-text").textContent = presentation.summary;
  } catch (error) {
    if (model.selected === item) $("#catalog-detail-text").textContent = describeError(error).message;
  }
}

function isActive() {
  return $("#screen-catalog").classList.contains("active");
}

export function startCatalog() {
  const localeSelect = $("#catalog-locale");
  const preferred = (navigator.language ?? "en").toLowerCase();
  model.locale = preferred.startsWith("ru") ? "ru" : preferred.startsWith("zh") ? "zh-CN" : "en";
  localeSelect.value = model.locale;
  localeSelect.addEventListener("change", () => {
    if (!LOCALES.includes(localeSelect.value)) return;
    model.locale = localeSelect.value;
    model.selected = null;
    $("#catalog-detail").hidden = true;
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
  document.querySelector(".nav-item[data-screen=catalog]").addEventListener("click", () => {
    if (model.loadedEpoch === null || model.items.length === 0) sync(true);
    else renderRows();
  });
  // A sign-in change empties the list; the next visit (or this one) reloads.
  listen("content-state", (view) => {
    if (model.loadedEpoch === null || view.authEpoch === model.loadedEpoch) return;
    model.items = [];
    model.lane = new Map();
    model.loadedEpoch = null;
    $("#screen-catalog").dataset.loaded = "false";
    applyFilter();
    if (!view.authenticated) showError({ code: "unauthorized", message: "Please sign in again.", technical: null });
    else if (isActive()) sync(true);
  });
}
