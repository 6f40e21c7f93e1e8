const base = 'file:///tmp/records_real/pages/';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function setup() {
  const w1 = await chrome.windows.create({url: [base + 'one.html', base + 'two.html', base + 'three.html', base + 'six.html']});
  const t1 = await chrome.tabs.query({windowId: w1.id});
  await chrome.tabs.update(t1[0].id, {pinned: true});
  const g = await chrome.tabs.group({tabIds: [t1[1].id, t1[2].id, t1[3].id], createProperties: {windowId: w1.id}});
  await chrome.tabGroups.update(g, {title: 'Work \u00e9', color: 'cyan', collapsed: true});
  const w2 = await chrome.windows.create({url: [base + 'four.html', base + 'five.html']});
  const t2 = await chrome.tabs.query({windowId: w2.id});
  const g2 = await chrome.tabs.group({tabIds: [t2[1].id], createProperties: {windowId: w2.id}});
  await chrome.tabGroups.update(g2, {title: 'Reading', color: 'orange'});
  await chrome.tabs.move(t2[0].id, {index: -1});
  const w3 = await chrome.windows.create({url: [base + 'seven.html', base + 'eight.html']});
  const t3 = await chrome.tabs.query({windowId: w3.id});
  await chrome.tabs.update(t3[0].id, {pinned: true});
  const g3 = await chrome.tabs.group({tabIds: [t3[1].id], createProperties: {windowId: w3.id}});
  await chrome.tabGroups.update(g3, {title: 'Later', color: 'green'});
  await pause(3000);
  await chrome.windows.remove(w3.id);
  await chrome.tabs.remove(t1[3].id);
}
chrome.runtime.onInstalled.addListener(setup);
