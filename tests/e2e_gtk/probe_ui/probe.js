// Runs once per page load: exercises the command bridge and the page's policies, reports what it
// saw through "probe_report", and closes its window through the titlebar grant on the first load.
const shell = window.__webview__;

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error: typeof error === "string" ? error : String(error) };
  }
}

function later(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function probe() {
  const report = {};
  const loads = Number(localStorage.getItem("probe-loads") || "0") + 1;
  localStorage.setItem("probe-loads", String(loads));
  report.loads = loads;
  report.origin = location.origin;
  report.secure = window.isSecureContext;
  report.entryFrozen = Object.isFrozen(shell);

  // A script that was not loaded from the page's own origin does not run.
  const inline = document.createElement("script");
  inline.textContent = "window.__inlineRan = true;";
  document.head.appendChild(inline);
  report.inlineScriptRan = window.__inlineRan === true;

  report.diagnostics = await outcome(shell.invoke("diagnostics", {}));
  report.unknown = await outcome(shell.invoke("no_such_command", {}));
  report.maximize = await outcome(shell.invoke("window.maximize", {}));
  // A request that does not come through the entry point names an origin that no one vouches for.
  const forged = JSON.stringify({
    token: "forged",
    origin: "https://example.com",
    command: "diagnostics",
    json: {},
  });
  report.forged = await outcome(
    window.webkit.messageHandlers.__webview__.postMessage(forged).then((reply) => {
      const parsed = JSON.parse(reply);
      if (parsed.ok) return parsed.value;
      throw parsed.error;
    }),
  );

  // Another origin is never shown, in this view or in a new one.
  report.newWindowOpened = window.open("http://127.0.0.1:9/", "_blank") !== null;
  location.href = "http://127.0.0.1:9/refused";
  await later(800);
  report.stayed = location.origin === "app://localhost";

  document.getElementById("state").textContent = "probe done " + loads;
  await shell.invoke("probe_report", { report });
  if (loads === 1) await shell.invoke("window.close", {});
}

probe().catch((error) =>
  shell.invoke("probe_report", { report: { failed: String(error) } }),
);
