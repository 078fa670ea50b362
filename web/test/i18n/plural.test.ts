import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../../src/i18n";
import { translateCount } from "../../src/i18n/plural";
import { classifyFailure } from "../../src/actions/outcomes";

afterEach(() => setLanguage("en"));

describe("counted texts", () => {
  it.each<[string, number, string]>([
    ["en", 1, "Extracted 1 file."],
    ["en", 0, "Extracted 0 files."],
    ["en", 1234, "Extracted 1,234 files."],
    ["ru", 1, "Извлечён 1 файл."],
    ["ru", 3, "Извлечено 3 файла."],
    ["ru", 5, "Извлечено 5 файлов."],
    ["ru", 21, "Извлечён 21 файл."],
    ["fr", 0, "0 fichier extrait."],
    ["fr", 2, "2 fichiers extraits."],
    ["de", 1, "1 Datei entpackt."],
    ["ja", 1, "1 個のファイルを展開しました。"],
    ["ko", 2, "파일 2개를 풀었습니다."],
  ])("%s, %d: %s", (language, n, text) => {
    setLanguage(language);
    expect(translateCount("act.written", n)).toBe(text);
  });

  it("takes the language's other form where it lacks the category, English where it lacks the key", () => {
    setLanguage("fr");
    // French has a form for a million of its own.
    expect(translateCount("act.written", 1_000_000)).toBe(`${(1_000_000).toLocaleString("fr")} de fichiers extraits.`);
    setLanguage("ja");
    expect(translateCount("no.such", 1)).toBe("no.such.other");
  });
});

describe("why an entry failed", () => {
  it.each<[string, unknown, string | undefined, string]>([
    ["a reason the engine gives wins over its text", new Error("Incorrect passphrase"), "damaged", "damaged"],
    [
      "a reason on the error itself",
      Object.assign(new Error("x"), { reason: "unsupported" }),
      undefined,
      "unsupported",
    ],
    ["an unknown reason kind is not taken", new Error("Incorrect passphrase"), "cosmic", "password"],
    ["missing password", "Passphrase required for this entry", undefined, "password"],
    ["wrong password", "Incorrect passphrase", undefined, "password"],
    ["Deflate64", "Unsupported ZIP compression method (9: deflate64)", undefined, "unsupported"],
    ["7z AES", "The file content is encrypted, but currently not supported", undefined, "password"],
    ["RAR encryption", "RAR encryption support unavailable.", undefined, "password"],
    ["no crypto library", "Decryption is unsupported due to lack of crypto library", undefined, "unsupported"],
    ["cut ZIP encrypted data", "Truncated Zip encrypted body: only 3 bytes available", undefined, "damaged"],
    ["ZIP CRC", "ZIP bad CRC: 0x1234 should be 0x5678", undefined, "damaged"],
    ["AES code", "ZIP bad Authentication code", undefined, "damaged"],
    ["xz stream", "xz data error (error 9)", undefined, "damaged"],
    ["truncated", "Truncated tar archive", undefined, "damaged"],
    ["a folder refusal", new DOMException("refused", "NoModificationAllowedError"), undefined, "disk"],
    ["anything else", "Out of memory", undefined, "other"],
  ])("%s", (_label, error, reason, kind) => {
    expect(classifyFailure(error, reason)).toBe(kind);
  });
});
