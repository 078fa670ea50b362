// The engine worker: one archive, one libarchive instance, answering the page over comlink.
import { expose } from "comlink";
import { loadEngine } from "./load";
import { workerServiceClass } from "./service";
import { workerSource } from "./source";

const loading = loadEngine(new URL("libarchive.wasm", import.meta.url));
loading.catch(() => undefined);
expose(workerServiceClass(loading, workerSource));
