import { describe, expect, it } from "vitest";
// @ts-expect-error: a plain build script without types
import { placeholderSettings } from "../../scripts/placeholders.mjs";
import shipped from "../../site.settings.json";

describe("placeholder settings the site build warns about", () => {
  it.each([
    ["a reserved .test host", { siteOrigin: "https://veskar.test" }, ["siteOrigin"]],
    ["a mail address on a .test host", { contactEmail: "hello@veskar.test" }, ["contactEmail"]],
    ["all-zero numbers", { business: { registrationNumber: "000-00-00000" } }, ["business.registrationNumber"]],
    ["a test-prefixed registry name", { registryServerName: "test.veskar/veskar" }, ["registryServerName"]],
    ["real values", { siteOrigin: "https://veskar.app", contactEmail: "hi@veskar.app", port: 443 }, []],
    ["a word that only contains 'test'", { releaseRepository: "veskar-works/latest-releases" }, []],
  ])("%s", (_label, settings, names) => {
    expect(placeholderSettings(settings).map(([name]: [string, string]) => name)).toEqual(names);
  });

  it("finds the shipped site and ad-network hosts", () => {
    const names = placeholderSettings(shipped).map(([name]: [string, string]) => name);
    expect(names).toEqual(expect.arrayContaining(["siteOrigin", "adLoaderHost", "codeHostApiBase", "legalAddress"]));
  });
});
