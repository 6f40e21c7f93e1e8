// Tabfinch tab logger: sends a snapshot of every open tab to the Tabfinch
// native messaging host every five minutes and shortly after tabs change.
"use strict";

const HOST = "com.veskaro.tabfinch";
const ALARM = "tabfinch-snapshot";
const PERIOD_MINUTES = 5;
// Tab changes come in bursts (a restored window, a page that retitles itself);
// one snapshot after the burst is enough. A burst that never ends (a page
// retitling itself every second) still gives one snapshot this often.
const DEBOUNCE_MS = 2000;
const MAX_DELAY_MS = 30000;

// Limits of the host; larger messages or lists would be refused whole.
const MAX_MESSAGE_BYTES = 1048576;
const MAX_TABS = 10000;
const MAX_TITLE_CHARS = 4096;
// The longest address Tabfinch can hand back to the browser when it restores
// tabs, in UTF-16 units as a Windows command line carries it (quotes and the
// backslashes before them escaped). A longer one is left out, not cut: a cut
// address would open a different page.
const MAX_ADDRESS_UNITS = 32000;
const SHORT_TITLE_CHARS = 256;
const LOGGED_URL = /^(https?|file):\/\//i;

const encoder = new TextEncoder();

let profileIdPromise = null;

// A random id per browser profile, kept in the extension's local storage so
// that it survives restarts of the browser and of this worker.
function profileId() {
  if (!profileIdPromise) {
    profileIdPromise = chrome.storage.local
      .get("profileId")
      .then(async (items) => {
        if (typeof items.profileId === "string" && items.profileId !== "") return items.profileId;
        const id = crypto.randomUUID();
        await chrome.storage.local.set({ profileId: id });
        return id;
      })
      .catch((error) => {
        profileIdPromise = null;
        throw error;
      });
  }
  return profileIdPromise;
}

// The first `limit` UTF-16 units of `text`, never splitting a surrogate pair.
function cut(text, limit) {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

// UTF-16 units of `url` as one quoted command-line argument, without the
// quotes around it: each quote gets a backslash, and so does each backslash
// before a quote or before the closing quote.
function commandLineUnits(url) {
  let units = url.length;
  let backslashes = 0;
  for (const c of url) {
    if (c === "\\") {
      backslashes += 1;
      continue;
    }
    if (c === '"') units += backslashes + 1;
    backslashes = 0;
  }
  return units + backslashes;
}

function restorable(url) {
  return !url.includes("\0") && commandLineUnits(url) <= MAX_ADDRESS_UNITS;
}

function byteLength(value) {
  return encoder.encode(JSON.stringify(value)).length;
}

function describeTab(tab) {
  const url = tab.url || tab.pendingUrl || "";
  if (!LOGGED_URL.test(url) || !restorable(url)) return null;
  const entry = {
    id: tab.id,
    windowId: tab.windowId,
    url,
    title: cut(tab.title || "", MAX_TITLE_CHARS),
    index: tab.index,
    active: Boolean(tab.active),
    pinned: Boolean(tab.pinned),
  };
  // -1 (chrome.tabGroups.TAB_GROUP_ID_NONE) when the tab is in no group.
  if (typeof tab.groupId === "number" && tab.groupId >= 0) entry.groupId = tab.groupId;
  if (typeof tab.lastAccessed === "number") entry.lastAccessed = Math.floor(tab.lastAccessed);
  return entry;
}

// The title, colour and collapsed state of each group that holds a sent tab.
// Without the tabGroups API (an older browser) the tabs still carry their group.
async function describeGroups(entries) {
  const used = new Set(entries.filter((entry) => entry.groupId !== undefined).map((entry) => entry.groupId));
  if (used.size === 0 || !chrome.tabGroups) return [];
  try {
    const groups = await chrome.tabGroups.query({});
    return groups
      .filter((group) => used.has(group.id))
      .map((group) => ({
        id: group.id,
        title: cut(group.title || "", MAX_TITLE_CHARS),
        color: group.color,
        collapsed: Boolean(group.collapsed),
      }));
  } catch (error) {
    console.warn("Tabfinch could not read the tab groups:", error && error.message);
    return [];
  }
}

// Keeps the message under the host's size limit: first shorter titles, then
// without the tabs with the longest addresses.
function fitMessage(message) {
  if (byteLength(message) <= MAX_MESSAGE_BYTES) return message;
  for (const tab of message.tabs) tab.title = cut(tab.title, SHORT_TITLE_CHARS);
  let size = byteLength(message);
  if (size <= MAX_MESSAGE_BYTES) return message;
  const bySize = message.tabs.map((tab) => ({ tab, bytes: byteLength(tab) + 1 }));
  bySize.sort((a, b) => b.bytes - a.bytes);
  const dropped = new Set();
  for (const { tab, bytes } of bySize) {
    if (size <= MAX_MESSAGE_BYTES) break;
    dropped.add(tab);
    size -= bytes;
  }
  message.tabs = message.tabs.filter((tab) => !dropped.has(tab));
  return message;
}

async function takeSnapshot(reason) {
  const tabs = await chrome.tabs.query({});
  const entries = [];
  for (const tab of tabs) {
    const entry = describeTab(tab);
    if (entry) entries.push(entry);
    if (entries.length === MAX_TABS) break;
  }
  return fitMessage({
    profileId: await profileId(),
    eventId: crypto.randomUUID(),
    eventType: reason,
    timestamp: Date.now(),
    groups: await describeGroups(entries),
    tabs: entries,
  });
}

async function sendSnapshot(reason) {
  const message = await takeSnapshot(reason);
  try {
    const reply = await chrome.runtime.sendNativeMessage(HOST, message);
    if (reply && reply.status === "ok") {
      await chrome.storage.local.set({ lastSent: message.timestamp, lastError: "", lastWarning: "" });
    } else if (reply && reply.status === "warning") {
      // Stored, but Tabfinch had to remove older snapshots to make room.
      console.warn("Tabfinch:", reply.warning);
      await chrome.storage.local.set({ lastSent: message.timestamp, lastError: "", lastWarning: String(reply.warning) });
    } else {
      const error = (reply && reply.error) || "no reply";
      console.warn("Tabfinch refused the snapshot:", error);
      await chrome.storage.local.set({ lastError: String(error) });
    }
  } catch (error) {
    // Usually: Tabfinch is not installed or its host is not registered.
    console.warn("Tabfinch is not reachable:", error && error.message);
    await chrome.storage.local.set({ lastError: String((error && error.message) || error) });
  }
}

// One snapshot at a time, in the order asked for.
let queue = Promise.resolve();
function snapshotNow(reason) {
  queue = queue.then(() => sendSnapshot(reason)).catch((error) => console.error("Tabfinch snapshot failed:", error));
  return queue;
}

let debounceTimer = null;
let pendingReason = "";
let pendingSince = 0;
function snapshotSoon(reason) {
  pendingReason = reason;
  const now = Date.now();
  if (debounceTimer === null) pendingSince = now;
  else clearTimeout(debounceTimer);
  const delay = Math.max(0, Math.min(DEBOUNCE_MS, pendingSince + MAX_DELAY_MS - now));
  debounceTimer = setTimeout(() => {
    debounceTimer = null;
    snapshotNow(pendingReason);
  }, delay);
}

async function ensureAlarm() {
  const alarm = await chrome.alarms.get(ALARM);
  if (!alarm) await chrome.alarms.create(ALARM, { periodInMinutes: PERIOD_MINUTES, delayInMinutes: PERIOD_MINUTES });
}

chrome.runtime.onInstalled.addListener(() => {
  ensureAlarm();
  snapshotSoon("installed");
});
chrome.runtime.onStartup.addListener(() => {
  ensureAlarm();
  snapshotSoon("startup");
});
chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === ALARM) snapshotNow("periodic");
});

chrome.tabs.onCreated.addListener(() => snapshotSoon("tab-created"));
chrome.tabs.onRemoved.addListener(() => snapshotSoon("tab-removed"));
chrome.tabs.onUpdated.addListener((tabId, change) => {
  if (change.url !== undefined || change.title !== undefined || change.pinned !== undefined ||
      change.groupId !== undefined) {
    snapshotSoon("tab-updated");
  }
});
chrome.tabs.onMoved.addListener(() => snapshotSoon("tab-moved"));
chrome.tabs.onActivated.addListener(() => snapshotSoon("tab-activated"));
chrome.tabs.onAttached.addListener(() => snapshotSoon("tab-moved"));
chrome.tabs.onDetached.addListener(() => snapshotSoon("tab-moved"));
if (chrome.tabGroups) {
  chrome.tabGroups.onCreated.addListener(() => snapshotSoon("group-changed"));
  chrome.tabGroups.onUpdated.addListener(() => snapshotSoon("group-changed"));
  chrome.tabGroups.onRemoved.addListener(() => snapshotSoon("group-changed"));
}

// The worker may be started for any event; make sure the timer exists.
ensureAlarm();
