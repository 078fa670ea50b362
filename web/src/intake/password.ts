// The password of an encrypted archive: asked in the page's own dialog with a masked field, and
// checked by reading one encrypted entry, so a wrong one is caught while the user is still there.
import { translate } from "../i18n";
import { byId } from "../views/dom";
import type { EntryRef } from "../engine/contract";
import { classifyFailure } from "../actions/outcomes";

/**
 * Asks for the password of `archiveName`; null when the user cancels (or gives nothing).
 * `wrong` says that the last password given did not open the archive.
 */
export function askPassword(archiveName: string, wrong: boolean): Promise<string | null> {
  const dialog = byId<HTMLDialogElement>("pw-dialog");
  const input = byId<HTMLInputElement>("pw-input");
  byId("pw-text").textContent = translate("pw.prompt");
  byId("pw-name").textContent = archiveName;
  const wrongLine = byId("pw-wrong");
  wrongLine.textContent = translate("pw.wrong");
  wrongLine.hidden = !wrong;
  byId("pw-ok").textContent = translate("pw.ok");
  byId("pw-cancel").textContent = translate("pw.cancel");
  input.value = "";
  return new Promise((resolve) => {
    const finish = (answer: string | null) => {
      dialog.removeEventListener("close", onClose);
      byId("pw-cancel").removeEventListener("click", onCancel);
      // The secret leaves the page's fields as soon as it has been taken.
      input.value = "";
      resolve(answer);
    };
    const onClose = () => finish(dialog.returnValue === "ok" && taken ? taken : null);
    const onCancel = () => dialog.close("cancel");
    let taken = "";
    dialog.addEventListener("close", onClose);
    byId("pw-cancel").addEventListener("click", onCancel);
    byId<HTMLFormElement>("pw-form").onsubmit = (event) => {
      event.preventDefault();
      taken = input.value;
      dialog.close("ok");
    };
    dialog.returnValue = "";
    if (!dialog.open) dialog.showModal();
    input.focus();
  });
}

export type PasswordCheck = "right" | "wrong" | "unknown";

/**
 * Reads the smallest entry that is known to be encrypted (the ZIP directory's flags), else the
 * smallest entry, and tells from the outcome whether the password opens the archive. Only a
 * failed password check (a ZIP's AES verifier, ZipCrypto's check byte) makes it wrong: data that
 * fails after a passing check is damage, which extraction names on the entry. ZipCrypto's check is
 * one byte, so one wrong password in 256 is taken, and its entries then fail as damaged.
 */
export async function checkPassword(
  refs: readonly EntryRef[],
  encryptedPaths: ReadonlySet<string> | null,
): Promise<PasswordCheck> {
  const flagged = refs.filter((ref) => encryptedPaths?.has((ref.path ?? "") + ref.file.name));
  const candidates = flagged.length ? flagged : refs;
  if (candidates.length === 0) return "unknown";
  const probe = candidates.reduce((a, b) => ((b.file.size ?? 0) < (a.file.size ?? 0) ? b : a));
  try {
    await probe.file.extract();
    return "right";
  } catch (error) {
    // The reason extraction and preview would name, so the three never disagree.
    const reason = classifyFailure(error);
    return reason === "password" ? "wrong" : reason === "damaged" ? "right" : "unknown";
  }
}
