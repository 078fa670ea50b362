// Builders for listing records in tests and benchmarks.
import { toPosixPath, type Listing, type ListingEntry } from "../src/core/listing";

export function fileEntry(rawPath: string, fields: Partial<ListingEntry> = {}): ListingEntry {
  return {
    rawPath,
    path: toPosixPath(rawPath),
    isDir: false,
    size: 0,
    packedSize: null,
    modified: null,
    encrypted: false,
    crc: null,
    method: null,
    attributes: null,
    isSymlink: false,
    linkTarget: null,
    ...fields,
  };
}

export function folderEntry(rawPath: string, fields: Partial<ListingEntry> = {}): ListingEntry {
  return fileEntry(rawPath, { isDir: true, ...fields });
}

export function listingOf(entries: ListingEntry[], fields: Partial<Listing> = {}): Listing {
  return {
    path: "test.zip",
    type: "zip",
    physicalSize: null,
    entries,
    warnings: [],
    props: {},
    codepage: null,
    nameEncoding: null,
    compressedTar: false,
    ...fields,
  };
}
