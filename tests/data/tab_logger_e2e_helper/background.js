// Test only (tests/e2e_tab_logger.sh): once the served pages alpha, beta and
// gamma have loaded, pins gamma and puts alpha and beta in a collapsed cyan
// group titled "Tabfinch E2E group", as a user would, so that the tab
// logger's snapshots carry a pin and a group.
"use strict";

let done = false;

async function arrange() {
  if (done) return;
  const tabs = await chrome.tabs.query({});
  const find = (name) =>
    tabs.find((tab) => tab.status === "complete" && (tab.url || "").startsWith("http://127.0.0.1:") &&
      (tab.url || "").endsWith(`/${name}.html`));
  const alpha = find("alpha"), beta = find("beta"), gamma = find("gamma");
  if (!alpha || !beta || !gamma) return;
  done = true;
  await chrome.tabs.update(gamma.id, { pinned: true, active: true });
  const group = await chrome.tabs.group({ tabIds: [alpha.id, beta.id] });
  await chrome.tabGroups.update(group, { title: "Tabfinch E2E group", color: "cyan", collapsed: true });
}

function arrangeSoon() {
  arrange().catch((error) => {
    done = false;
    console.error("arranging the test tabs failed:", error);
  });
}

chrome.tabs.onUpdated.addListener(arrangeSoon);
setInterval(arrangeSoon, 500);
arrangeSoon();
