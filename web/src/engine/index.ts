// The archive engine as the page uses it.
export { ArchiveEngine, archiveEngine } from "./archiveEngine";
export { ArchiveSession, EngineFile } from "./session";
export type { EngineFileRef } from "./session";
export type { EngineOptions } from "./archiveEngine";
export { EngineEntryType } from "./entry";
export type { EngineEntry } from "./entry";
