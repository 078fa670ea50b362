// An engine worker under Node whose sources fail as the test's thread says (see sourceFaults.ts).
import { workerData } from "node:worker_threads";
import { serveEngine } from "./node-service";
import { faultTable, faultySource } from "./sourceFaults";

const { names, faults } = workerData as { names: string[]; faults: SharedArrayBuffer };
const table = faultTable(names, faults);
serveEngine((input) => faultySource(table, input));
