// Drives a process's notification-area menu over D-Bus (StatusNotifierItem + dbusmenu).
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);

async function gdbus(...args) {
  const { stdout } = await run("gdbus", ["call", "--session", ...args]);
  return stdout;
}

// The registered items of the watcher as [busName, objectPath].
async function registeredItems() {
  const out = await gdbus(
    "--dest",
    "org.kde.StatusNotifierWatcher",
    "--object-path",
    "/StatusNotifierWatcher",
    "--method",
    "org.freedesktop.DBus.Properties.Get",
    "org.kde.StatusNotifierWatcher",
    "RegisteredStatusNotifierItems",
  );
  const items = [];
  for (const [, bus, path] of out.matchAll(/'([^'/]+)(\/[^']*)?'/g)) {
    items.push([bus, path || (await itemPath(bus))]);
  }
  return items.filter(([, path]) => path);
}

// An item registered by bus name alone: find the object carrying the item interface.
async function itemPath(busName) {
  try {
    const { stdout } = await run("gdbus", [
      "introspect",
      "--session",
      "--dest",
      busName,
      "--object-path",
      "/",
      "--recurse",
    ]);
    let node;
    for (const line of stdout.split("\n")) {
      const m = /node (\/\S*)/.exec(line);
      if (m) node = m[1];
      if (line.includes("interface org.kde.StatusNotifierItem")) return node;
    }
  } catch {}
  return undefined;
}

async function pidOf(busName) {
  const out = await gdbus(
    "--dest",
    "org.freedesktop.DBus",
    "--object-path",
    "/org/freedesktop/DBus",
    "--method",
    "org.freedesktop.DBus.GetConnectionUnixProcessID",
    busName,
  );
  return Number(/uint32 (\d+)/.exec(out)?.[1]);
}

// The menu of the item owned by `pid`: { busName, menuPath, items: Map(label → id) }.
export async function trayMenuOf(pid) {
  for (const [busName, path] of await registeredItems()) {
    let owner;
    try {
      owner = await pidOf(busName);
    } catch {
      continue;
    }
    if (owner !== pid) continue;
    const menuOut = await gdbus(
      "--dest",
      busName,
      "--object-path",
      path,
      "--method",
      "org.freedesktop.DBus.Properties.Get",
      "org.kde.StatusNotifierItem",
      "Menu",
    );
    const menuPath = /objectpath '([^']+)'/.exec(menuOut)?.[1];
    if (!menuPath) continue;
    const layout = await gdbus(
      "--dest",
      busName,
      "--object-path",
      menuPath,
      "--method",
      "com.canonical.dbusmenu.GetLayout",
      "--",
      "0",
      "-1",
      "[]",
    );
    const items = new Map();
    for (const m of layout.matchAll(/\((\d+), \{([^}]*)\}/g)) {
      const label = /'label': <'([^']*)'>/.exec(m[2])?.[1];
      if (label !== undefined) items.set(label, Number(m[1]));
    }
    const title = await gdbus(
      "--dest",
      busName,
      "--object-path",
      path,
      "--method",
      "org.freedesktop.DBus.Properties.Get",
      "org.kde.StatusNotifierItem",
      "Title",
    );
    return { busName, menuPath, items, title: /<'([^']*)'>/.exec(title)?.[1] };
  }
  return null;
}

export async function clickTrayItem(menu, label) {
  const id = menu.items.get(label);
  if (id === undefined) throw new Error(`no menu item ${label}`);
  await gdbus(
    "--dest",
    menu.busName,
    "--object-path",
    menu.menuPath,
    "--method",
    "com.canonical.dbusmenu.Event",
    "--",
    String(id),
    "clicked",
    "<0>",
    "0",
  );
}

// Every item of the watcher that `pid` owns (to count icons).
export async function itemsOwnedBy(pid) {
  const owned = [];
  for (const [busName, path] of await registeredItems()) {
    try {
      if ((await pidOf(busName)) === pid) owned.push(path);
    } catch {}
  }
  return owned;
}

// True once a notification-area watcher owns its bus name.
export async function watcherReady() {
  const out = await gdbus(
    "--dest",
    "org.freedesktop.DBus",
    "--object-path",
    "/org/freedesktop/DBus",
    "--method",
    "org.freedesktop.DBus.NameHasOwner",
    "org.kde.StatusNotifierWatcher",
  );
  return out.includes("true");
}
