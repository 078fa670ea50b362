// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { showPublishedDownloads } from "../../src/landing/downloads";
import { siteSettings } from "../../src/settings";

const page = `
  <div class="signbar" data-download-signed hidden>signed</div>
  <a id="setup" data-download="windowsInstaller" hidden>Download for Windows</a>
  <a id="portable" data-download="windowsPortable" hidden>Portable ZIP</a>
  <span id="app-soon" data-download-none="windowsInstaller windowsPortable">Coming soon</span>
  <a id="bundle" data-download="aiExtension" hidden>Get the extension</a>
  <span id="ai-soon" data-download-none="aiExtension">Coming soon</span>
  <a id="odd" data-download="toString" hidden>inherited name</a>`;

const downloads = siteSettings.downloads as { -readonly [K in keyof typeof siteSettings.downloads]: unknown };
const shipped = { ...downloads };
afterEach(() => Object.assign(downloads, shipped));

function render() {
  document.body.innerHTML = page;
  showPublishedDownloads(document);
  const link = (id: string) => document.getElementById(id) as HTMLAnchorElement | null;
  return {
    links: ["setup", "portable", "bundle", "odd"]
      .filter((id) => link(id))
      .map((id) => [id, link(id)!.getAttribute("href"), link(id)!.download, link(id)!.hidden]),
    soon: ["app-soon", "ai-soon"].filter((id) => !document.getElementById(id)!.hidden),
    signed: !document.querySelector<HTMLElement>(".signbar")!.hidden,
  };
}

describe("downloads offered only where their files are published", () => {
  it("offers none of the files this build does not publish, and claims no signature", () => {
    expect(render()).toEqual({ links: [], soon: ["app-soon", "ai-soon"], signed: false });
  });

  it("links a published file under its saved name; the signature claim needs signed files", () => {
    downloads.aiExtension = { href: "/download/veskar.mcpb", file: "veskar-0.4.0.mcpb" };
    expect(render()).toEqual({
      links: [["bundle", "/download/veskar.mcpb", "veskar-0.4.0.mcpb", false]],
      soon: ["app-soon"],
      signed: false,
    });
    downloads.windowsInstaller = { href: "/download/Veskar-setup.exe", file: "Veskar-0.4.0-setup.exe" };
    downloads.codeSigned = true;
    expect(render().signed).toBe(true);
  });
});
