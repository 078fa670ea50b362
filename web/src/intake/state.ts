// The input an open session reads, and letting both go: the open flow binds them, a reset or a
// later open ends them.
import type { ArchiveInput } from "../engine/source";
import type { OpenSession } from "../engine/contract";

/** What ends the reads of an input once the page lets it go (the window's ranged address). */
const inputReleases = new WeakMap<object, () => void>();
/** The input each session was opened from. */
const sessionInputs = new WeakMap<OpenSession, ArchiveInput>();

export function onInputRelease(input: ArchiveInput, release: () => void): void {
  inputReleases.set(input, release);
}

/** Ends the input's reads, once; nothing for an input that needs no ending. */
export function releaseInput(input: ArchiveInput | undefined): void {
  const release = input && inputReleases.get(input);
  if (!release) return;
  inputReleases.delete(input);
  try {
    release();
  } catch {
    // the shell is going away: nothing is read there any more anyway
  }
}

/** The session reads this input: closing the session ends the input's reads too. */
export function bindSessionInput(session: OpenSession, input: ArchiveInput): void {
  sessionInputs.set(session, input);
}

/** Ends a session without letting its failure escape: it is being let go either way. */
export function closeSession(session: OpenSession | null): void {
  if (!session) return;
  try {
    void Promise.resolve(session.close()).catch(() => undefined);
  } catch {
    // already gone
  }
  releaseInput(sessionInputs.get(session));
}
