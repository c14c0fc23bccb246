export function start() { document.getElementById("app").textContent = "Korvelin Launcher"; }
