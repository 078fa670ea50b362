// An https (or http) static server for a built site on 127.0.0.1 that can be switched off the
// network: while offline every connection is cut, which a page sees as a failed request.
import { createServer as createHttp, type IncomingMessage, type ServerResponse } from "node:http";
import { createServer as createHttps } from "node:https";
import type { AddressInfo } from "node:net";
// @ts-expect-error plain ESM script without types
import { serveFile } from "../../scripts/serve.mjs";
import type { TestCertificate } from "./tls";

export interface SiteServer {
  readonly url: string;
  offline: boolean;
  /** "METHOD path" of every request answered while online. */
  readonly log: string[];
  close(): Promise<void>;
}

export async function serveSite(root: string, tls?: TestCertificate): Promise<SiteServer> {
  const state = { offline: false, log: [] as string[] };
  const handler = async (req: IncomingMessage, res: ServerResponse) => {
    if (state.offline) {
      req.socket.destroy();
      return;
    }
    state.log.push(`${req.method} ${req.url}`);
    await serveFile(root, req, res);
  };
  const server = tls ? createHttps({ key: tls.key, cert: tls.cert }, handler) : createHttp(handler);
  // Keep-alive sockets would outlive the switch to offline.
  server.keepAliveTimeout = 1;
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `${tls ? "https" : "http"}://127.0.0.1:${port}`,
    get offline() {
      return state.offline;
    },
    set offline(value: boolean) {
      state.offline = value;
      if (value) server.closeAllConnections();
    },
    log: state.log,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
