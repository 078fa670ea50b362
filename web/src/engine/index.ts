// The archive engine as the page uses it.
export { ArchiveEngine, ArchiveSession, EngineFile, archiveEngine } from "./session";
export type { EngineFileRef, EngineOptions } from "./session";
export { EngineEntryType } from "./entry";
export type { EngineEntry } from "./entry";
