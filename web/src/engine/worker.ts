// The engine worker: one archive, one libarchive instance, answering the page over comlink.
import { expose } from "comlink";
import { loadEngine } from "./load";
import { workerServiceClass } from "./service";
import { workerSource } from "./source";

expose(
  workerServiceClass((compiled) => loadEngine(new URL("libarchive.wasm", import.meta.url), compiled), workerSource),
);
