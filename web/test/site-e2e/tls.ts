// A certificate for 127.0.0.1, made with openssl at test time, and the key hash Chromium is told to trust.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export interface TestCertificate {
  readonly key: Buffer;
  readonly cert: Buffer;
  /** Base64 SHA-256 of the public key, for --ignore-certificate-errors-spki-list. */
  readonly spki: string;
}

export function makeCertificate(): TestCertificate {
  const dir = mkdtempSync(join(tmpdir(), "veskar-tls-"));
  const key = join(dir, "key.pem");
  const cert = join(dir, "cert.pem");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "ec",
      "-pkeyopt",
      "ec_paramgen_curve:prime256v1",
      "-nodes",
      "-keyout",
      key,
      "-out",
      cert,
      "-days",
      "2",
      "-subj",
      "/CN=127.0.0.1",
      "-addext",
      "subjectAltName=IP:127.0.0.1",
    ],
    { stdio: "ignore" },
  );
  const der = execFileSync("openssl", ["x509", "-in", cert, "-pubkey", "-noout"]);
  const spkiDer = execFileSync("openssl", ["pkey", "-pubin", "-outform", "der"], { input: der });
  const spki = execFileSync("openssl", ["dgst", "-sha256", "-binary"], { input: spkiDer }).toString("base64");
  return { key: readFileSync(key), cert: readFileSync(cert), spki };
}
