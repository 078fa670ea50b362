// The offline cache on a first visit over https on loopback: the bytes the worker stores, and the
// time from the start of the first page load to a worker that is active and controls the page.
import { statSync } from "node:fs";
import { join } from "node:path";
import { CORE } from "../src/site/run/swRules";
import { launchSiteBrowser } from "../test/site-e2e/browser";
import { copySite } from "../test/site-e2e/site";
import { serveSite } from "../test/site-e2e/siteServer";
import { makeCertificate } from "../test/site-e2e/tls";

const runs = 5;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const tls = makeCertificate();
const root = copySite();
const server = await serveSite(root, tls);
const browser = await launchSiteBrowser(tls.spki);
const times: number[] = [];
const afterLoad: number[] = [];
let stored = 0;
let entries = 0;
for (let i = 0; i < runs; i++) {
  const context = await browser.newContext(); // a fresh profile: a first visit every time
  const page = await context.newPage();
  await page.goto(server.url + "/", { waitUntil: "load" });
  await page.waitForFunction(() => navigator.serviceWorker.controller?.state === "activated");
  const r = await page.evaluate(async () => {
    const active = performance.now(); // from the start of the navigation
    const load = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming;
    let bytes = 0;
    let count = 0;
    for (const name of await caches.keys()) {
      const cache = await caches.open(name);
      for (const request of await cache.keys()) {
        bytes += (await (await cache.match(request))!.arrayBuffer()).byteLength;
        count++;
      }
    }
    return { active, loadEnd: load.loadEventEnd, bytes, count };
  });
  times.push(r.active);
  afterLoad.push(r.active - r.loadEnd);
  stored = r.bytes;
  entries = r.count;
  await context.close();
}
await browser.close();
await server.close();

const onDisk = CORE.reduce((sum, path) => sum + statSync(join(root, path === "/" ? "index.html" : path)).size, 0);
console.log(`offline cache, first visit over https (median of ${runs}):`);
console.log(
  `  stored: ${entries} responses, ${stored.toLocaleString("en")} bytes (the core files on disk: ${onDisk.toLocaleString("en")} bytes, ratio ${(stored / onDisk).toFixed(3)})`,
);
console.log(
  `  first load start → active worker: ${median(times).toFixed(0)} ms (of which after the load event: ${median(afterLoad).toFixed(0)} ms)`,
);
