// Runs once per page load: asks the program which step this run is for, makes that one balance
// request through "set_audio" as the page does, and reports the reply through "probe_report".
const shell = window.__webview__;

const CHANGES = {
  balance: { channel: { index: 0, volume: 40 } },
  reset: "resetBalance",
};

async function run() {
  const step = await shell.invoke("balance_step", {});
  const report = { step };
  try {
    report.reply = await shell.invoke("set_audio", { target: "speakers", change: CHANGES[step] });
  } catch (error) {
    report.error = typeof error === "string" ? error : String(error);
  }
  document.getElementById("state").textContent = "balance probe: " + step;
  await shell.invoke("probe_report", { report });
}

run();
