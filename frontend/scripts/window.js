// The frameless window's own title bar.
import { invoke } from "./ipc.js";

export function wireTitleBar(root, onError) {
  for (const button of root.querySelectorAll("[data-window]")) {
    button.addEventListener("click", () => {
      invoke(`plugin:window|${button.dataset.window}`).catch(onError);
    });
  }
  const drag = (event) => {
    if (event.button !== 0 || event.target.closest("button")) return;
    if (event.detail === 2) {
      invoke("plugin:window|toggle_maximize").catch(onError);
      return;
    }
    invoke("plugin:window|start_dragging").catch(onError);
  };
  for (const region of root.querySelectorAll("[data-drag-region], .titlebar-brand")) {
    region.addEventListener("mousedown", drag);
  }
}
