// bench.json: results of the safety benchmark, produced outside the program and served beside the page.

export type BenchCategory = "path" | "link" | "content" | "disguise" | "resource" | "names";

export interface BenchCase {
  readonly id: string;
  readonly category: BenchCategory;
  readonly title: { readonly en: string; readonly ko: string };
  readonly detected: boolean;
  readonly contained: boolean;
}

export interface BenchResults {
  readonly generatedAt: string;
  readonly version: string;
  readonly engine: string;
  readonly cases: readonly BenchCase[];
}

let pending: Promise<BenchResults | null> | undefined;

/** The benchmark file, fetched once per page; null when it cannot be read. A failure is not retried. */
export function loadBench(): Promise<BenchResults | null> {
  pending ??= fetchBench();
  return pending;
}

async function fetchBench(): Promise<BenchResults | null> {
  try {
    const response = await fetch("bench.json");
    if (!response.ok) return null;
    // Produced by our own harness and used as read.
    return (await response.json()) as BenchResults;
  } catch {
    return null;
  }
}
