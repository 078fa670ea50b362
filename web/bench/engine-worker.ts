// The engine worker under Node: the same service as the browser's, over worker_threads.
// The bench bundles this file; the engine's folder comes in as workerData.
import { parentPort, workerData } from "node:worker_threads";
import { expose } from "comlink";
import nodeEndpoint from "comlink/dist/esm/node-adapter.mjs";
import { workerServiceClass } from "../src/engine/service";
import { loadNodeEngine, nodeSource } from "../test/engine/node-engine";

const loading = loadNodeEngine((workerData as { engineDir: string }).engineDir);
loading.catch(() => undefined);
expose(workerServiceClass(loading, nodeSource), nodeEndpoint(parentPort!));
