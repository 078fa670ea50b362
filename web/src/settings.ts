// Build settings: every outside address lives in site.settings.json and is bundled in at build time.
import settings from "../site.settings.json";

export interface SiteSettings {
  /** Scheme and host of the published site, without a trailing "/". */
  readonly siteOrigin: string;
  /** Name of the AI extension's entry in the public MCP server registry. */
  readonly registryServerName: string;
  /** Host (and port, if any) of the ad network's loader script, reached over https. */
  readonly adLoaderHost: string;
  /** The files published for download (null: not published), and whether they are code-signed. */
  readonly downloads: {
    readonly codeSigned: boolean;
    readonly windowsInstaller: PublishedDownload | null;
    readonly windowsPortable: PublishedDownload | null;
    readonly aiExtension: PublishedDownload | null;
  };
}

/** A published download: its address on the site and the name it is saved under. */
export interface PublishedDownload {
  readonly href: string;
  readonly file: string;
}

export const siteSettings: SiteSettings = settings;

/** The site's host name as shown in texts. */
export const siteDomain: string = new URL(siteSettings.siteOrigin).host;
