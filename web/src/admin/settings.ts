// Fixed values of the dashboard, set when the site is published: every outside address comes from here.
import settings from "../../site.settings.json";

export interface DashboardSettings {
  /** https address of the code host's public REST interface. */
  readonly codeHostApiBase: string;
  /** https address of the code host's web pages. */
  readonly codeHostWebBase: string;
  /** "owner/name" of the public repository that holds the releases. */
  readonly releaseRepository: string;
  /** "owner/name" of the private source repository. */
  readonly sourceRepository: string;
  /** The companion server's name in the public MCP registry. */
  readonly registryServerName: string;
  /** https address of the MCP registry's interface. */
  readonly registryApiBase: string;
  /** https address of the cloud host's management console. */
  readonly cloudConsoleBase: string;
  /** The site's own host name, for the custom-domain check. */
  readonly siteDomain: string;
}

// The domain is the host name of the site origin, so the two cannot disagree.
export const dashboardSettings: DashboardSettings = Object.freeze({
  codeHostApiBase: settings.codeHostApiBase,
  codeHostWebBase: settings.codeHostWebBase,
  releaseRepository: settings.releaseRepository,
  sourceRepository: settings.sourceRepository,
  registryServerName: settings.registryServerName,
  registryApiBase: settings.registryApiBase,
  cloudConsoleBase: settings.cloudConsoleBase,
  siteDomain: new URL(settings.siteOrigin).hostname,
});
