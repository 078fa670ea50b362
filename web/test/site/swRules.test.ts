// The offline cache's request rules: which requests it leaves alone, which go network-first.
import { describe, expect, it } from "vitest";
import { CORE, cacheName, strategyFor, type Strategy } from "../../src/site/run/swRules";

const origin = "https://veskar.test";

describe("strategyFor", () => {
  it.each<[string, string, string, Strategy]>([
    ["GET", "/", "navigate", "network-first"],
    ["GET", "/?lang=ko", "navigate", "network-first"],
    ["GET", "/open-7z/en/", "navigate", "network-first"],
    ["GET", "/app.js", "cors", "network-first"],
    ["GET", "/bench.json", "cors", "network-first"],
    ["GET", "/libarchive.wasm", "cors", "cache-first"],
    ["GET", "/manifest.webmanifest", "cors", "cache-first"],
    ["GET", "/icon-192.png", "no-cors", "cache-first"],
    ["GET", "/sample.zip", "cors", "cache-first"],
    ["HEAD", "/", "cors", "pass"],
    ["POST", "/app.js", "cors", "pass"],
    ["GET", "/admin", "navigate", "pass"],
    ["GET", "/admin/", "navigate", "pass"],
    ["GET", "/admin/admin.js", "cors", "pass"],
    ["GET", "/administrator.png", "no-cors", "pass"],
    ["GET", "/.auth/login/github", "navigate", "pass"],
    ["GET", "/.auth/me", "cors", "pass"],
    ["GET", "/cdn-cgi/access/get-identity", "cors", "pass"],
    ["GET", "/cdn-cgi/access/logout", "navigate", "pass"],
    // Spellings a host reads as the dashboard or the identity path.
    ["GET", "/ADMIN/", "navigate", "pass"],
    ["GET", "/Admin/admin.js", "cors", "pass"],
    ["GET", "/%61dmin/", "navigate", "pass"],
    ["GET", "/%41DMIN/admin.js", "cors", "pass"],
    ["GET", "/admin%2F", "navigate", "pass"],
    ["GET", "/admin%2fadmin.js", "cors", "pass"],
    ["GET", "/%2561dmin/", "navigate", "pass"],
    ["GET", "//admin/", "navigate", "pass"],
    // Dot segments resolved after decoding, as a host finding the file does.
    ["GET", "/x/..%2fadmin/", "navigate", "pass"],
    ["GET", "/x%2f..%2fadmin/", "navigate", "pass"],
    ["GET", "/%2e%2e/admin/", "navigate", "pass"],
    ["GET", "/x/%2E/..%5Cadmin/admin.js", "cors", "pass"],
    ["GET", "/%2fadmin/", "navigate", "pass"],
    ["GET", "/x/..%2f.auth/me", "cors", "pass"],
    ["GET", "/%2Eauth/me", "cors", "pass"],
    ["GET", "/CDN-CGI/access/get-identity", "cors", "pass"],
    ["GET", "/cdn%2Dcgi/access/get-identity", "cors", "pass"],
    ["GET", "/%E0%A4%A", "cors", "pass"],
    ["GET", "/Sample.zip", "cors", "cache-first"],
    ["GET", "/%73ample.zip", "cors", "cache-first"],
    ["GET", "/admin/..%2fsample.zip", "cors", "cache-first"],
    ["GET", "/x/..%2fapp.js", "cors", "network-first"],
    ["GET", "https://api.code.test/repos", "cors", "pass"],
    ["GET", "http://veskar.test/app.js", "cors", "pass"],
  ])("%s %s (%s) → %s", (method, address, mode, expected) => {
    expect(strategyFor(method, new URL(address, origin), mode, origin)).toBe(expected);
  });
});

describe("the store", () => {
  it("precaches the eight core paths, the main page first", () => {
    expect(CORE).toEqual([
      "/",
      "/app.js",
      "/worker-bundle.js",
      "/compress-worker.js",
      "/libarchive.wasm",
      "/favicon.svg",
      "/manifest.webmanifest",
      "/icon-192.png",
    ]);
  });

  it("names the cache with the version after the last hyphen", () => {
    expect(cacheName("0123abcd")).toBe("veskar-0123abcd");
  });
});
