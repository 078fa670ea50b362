// Shared Playwright set-up: Debian's Chromium as its headless shell (Playwright gives each launch a
// fresh profile), and web/dist served on 127.0.0.1. The shell is the same Chromium without the
// browser's window UI: the full browser renders an address-bar popup for every context, so each
// context cost about four times the CPU.
import { chromium, type Browser } from "playwright-core";
import type { Server } from "node:http";
import type { AddressInfo } from "node:net";
// @ts-expect-error plain ESM script without types
import { startServer } from "../../scripts/serve.mjs";

/** `extraArgs`: further Chromium switches (for example host-resolver rules that keep test names on loopback). */
export async function launchBrowser(extraArgs: readonly string[] = []): Promise<Browser> {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium-headless-shell",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...extraArgs,
    ],
  });
  // Playwright's own waits (30 s) only stop a hung step, like the lane's time-outs: on a machine
  // busy with other lanes and browsers a page can take longer to load, so they are as wide.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await newContext(...args);
    context.setDefaultTimeout(stepTimeout);
    return context;
  };
  return browser;
}

const stepTimeout = 180_000;

/** Serves web/dist (built beforehand by `npm run build`) and returns its base address. */
export async function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  return serveDir();
}

/** Serves a built site (web/dist unless another folder is given) and returns its base address. */
export async function serveDir(root?: string): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = await startServer(0, root);
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
