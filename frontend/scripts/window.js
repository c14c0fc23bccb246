// The frameless window's own title bar and resize edges. A window command
// the shell refuses (an older shell, no pointer press to drag from) changes
// nothing on the page, so its rejection is dropped; only the buttons the user
// pressed report a failure.
import { $, $$ } from "./common.js";
import { invoke } from "./ipc.js";

const ignore = () => {};

// Asks the shell whether the window is maximized and makes the page say so:
// the maximize button's tooltip and the resize edges (their container's
// data-maximized), which a maximized window does not have.
export async function refreshMaximized() {
  let maximized;
  try {
    maximized = await invoke("plugin:window|is_maximized");
  } catch {
    return;
  }
  if (typeof maximized !== "boolean") return;
  $(".resize-edges").dataset.maximized = String(maximized);
  const button = $("[data-window=toggle_maximize]");
  const label = maximized ? "Restore" : "Maximize";
  button.title = label;
  button.setAttribute("aria-label", label);
  button.textContent = maximized ? "\u2750" : "\u25A1";
}

function toggleMaximize(onError) {
  invoke("plugin:window|toggle_maximize").then(refreshMaximized, onError);
}

export function wireTitleBar(root, onError) {
  for (const button of $$("[data-window]", root)) {
    button.addEventListener("click", () => {
      if (button.dataset.window === "toggle_maximize") toggleMaximize(onError);
      else invoke(`plugin:window|${button.dataset.window}`).catch(onError);
    });
  }
  const drag = (event) => {
    if (event.button !== 0 || event.target.closest("button")) return;
    if (event.detail === 2) {
      toggleMaximize(onError);
      return;
    }
    invoke("plugin:window|start_dragging").catch(ignore);
  };
  for (const region of $$("[data-drag-region], .titlebar-brand", root)) {
    region.addEventListener("mousedown", drag);
  }
  for (const edge of $$("[data-resize]")) {
    edge.addEventListener("mousedown", (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      invoke("plugin:window|start_resize_dragging", { value: edge.dataset.resize }).catch(ignore);
    });
  }
  // The window manager may maximize or restore the window itself; the
  // answer is asked for once per frame while a resize goes on.
  let frame = 0;
  addEventListener("resize", () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      refreshMaximized();
    });
  });
  refreshMaximized();
}
