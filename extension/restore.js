// Tabfinch's restore page: Tabfinch opens it with the id of a restore plan
// after the "#". It asks the native host for that plan (handed out once),
// rebuilds the plan's windows in order with their tabs, pins and groups,
// reports what it did and closes itself.
"use strict";

const HOST = "com.veskaro.tabfinch";
const PLAN_ID = /^[0-9a-f]{32}$/;
const WEB_ADDRESS = /^https?:\/\//i;
const COLOURS = new Set(["grey", "blue", "red", "yellow", "green", "pink", "purple", "cyan", "orange"]);
// Long enough to read a failure, short enough not to linger.
const CLOSE_AFTER_FAILURE_MS = 8000;

function say(text) {
  document.getElementById("status").textContent = text;
}

async function closeSelf(delay) {
  await new Promise((resolve) => setTimeout(resolve, delay));
  const tab = await chrome.tabs.getCurrent();
  if (tab) await chrome.tabs.remove(tab.id);
}

async function makeWindow(window, report) {
  const tabs = (Array.isArray(window.tabs) ? window.tabs : []).filter(
    (tab) => tab && typeof tab.url === "string" && WEB_ADDRESS.test(tab.url));
  if (tabs.length === 0) return;
  let created;
  try {
    created = await chrome.windows.create({ url: tabs[0].url, focused: true });
  } catch (error) {
    console.warn("Tabfinch: a window could not be made:", error);
    report.failedTabs += tabs.length;
    report.failedPins += tabs.filter((tab) => tab.pinned === true).length;
    return;
  }
  report.windows += 1;
  const groups = new Map();
  for (let i = 0; i < tabs.length; i += 1) {
    const tab = tabs[i];
    let id;
    try {
      if (i === 0) {
        id = created.tabs[0].id;
        if (tab.pinned === true) await chrome.tabs.update(id, { pinned: true });
      } else {
        const made = await chrome.tabs.create({
          windowId: created.id, url: tab.url, pinned: tab.pinned === true, active: false });
        id = made.id;
      }
    } catch (error) {
      console.warn("Tabfinch: a tab could not be made:", error);
      report.failedTabs += 1;
      if (tab.pinned === true) report.failedPins += 1;
      continue;
    }
    report.tabs += 1;
    if (tab.pinned === true) report.pinned += 1;
    // A pinned tab stays outside groups, as the browser keeps it.
    if (tab.group && typeof tab.group.id === "string" && tab.pinned !== true) {
      if (!groups.has(tab.group.id)) groups.set(tab.group.id, { group: tab.group, ids: [] });
      groups.get(tab.group.id).ids.push(id);
    }
  }
  for (const { group, ids } of groups.values()) {
    try {
      const groupId = await chrome.tabs.group({ tabIds: ids, createProperties: { windowId: created.id } });
      const properties = { title: typeof group.title === "string" ? group.title : "" };
      if (COLOURS.has(group.colour)) properties.color = group.colour;
      await chrome.tabGroups.update(groupId, properties);
      if (group.collapsed === true) await chrome.tabGroups.update(groupId, { collapsed: true });
      report.groups += 1;
    } catch (error) {
      console.warn("Tabfinch: a tab group could not be made:", error);
      report.failedGroups += 1;
    }
  }
}

async function restore() {
  const planId = location.hash.slice(1);
  if (!PLAN_ID.test(planId)) {
    say("This page opens only from Tabfinch.");
    return closeSelf(CLOSE_AFTER_FAILURE_MS);
  }
  // The address must not be used again, e.g. from the browser's history.
  history.replaceState(null, "", location.pathname);
  let reply;
  try {
    reply = await chrome.runtime.sendNativeMessage(HOST, { type: "restorePlan", planId });
  } catch (error) {
    say("Tabfinch is not reachable: " + ((error && error.message) || error));
    return closeSelf(CLOSE_AFTER_FAILURE_MS);
  }
  if (!reply || reply.status !== "ok" || !reply.plan || !Array.isArray(reply.plan.windows)) {
    say("There is nothing to restore: the restore was done already or has expired.");
    return closeSelf(CLOSE_AFTER_FAILURE_MS);
  }
  const report = {
    type: "restoreReport", planId, windows: 0, tabs: 0, pinned: 0, groups: 0,
    failedTabs: 0, failedPins: 0, failedGroups: 0,
  };
  for (const window of reply.plan.windows) await makeWindow(window, report);
  try {
    await chrome.runtime.sendNativeMessage(HOST, report);
  } catch (error) {
    console.warn("Tabfinch: the report did not arrive:", error);
  }
  say("Done.");
  return closeSelf(0);
}

restore().catch((error) => {
  say("The tabs could not be restored: " + ((error && error.message) || error));
  closeSelf(CLOSE_AFTER_FAILURE_MS);
});
