// Chromium for the site lane: trusts the test certificate by its key, and resolves no name but
// loopback, so nothing leaves the machine.
import type { Browser } from "playwright-core";
import { launchBrowser } from "../e2e/browser";

export function launchSiteBrowser(spki: string): Promise<Browser> {
  return launchBrowser([
    `--ignore-certificate-errors-spki-list=${spki}`,
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
  ]);
}
