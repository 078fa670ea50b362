// The engine worker under Node: the same service as the page's, reading archives from disk.
import { nodeSource, serveEngine } from "./node-service";

serveEngine(nodeSource);
