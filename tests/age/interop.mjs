// Runs a batch of age-encryption jobs for the interop tests.
// Usage: node interop.mjs JOBS.json, where JOBS.json is a list of
//   {"op": "encrypt", "password", "workFactor", "armor", "in", "out"} or
//   {"op": "decrypt", "password", "in", "out"}.
// Exits 1 on the first failing job, naming it.
import { readFileSync, writeFileSync } from "node:fs";
import { Encrypter, Decrypter, armor } from "age-encryption";

const jobs = JSON.parse(readFileSync(process.argv[2], "utf8"));
for (const job of jobs) {
  try {
    const input = new Uint8Array(readFileSync(job.in));
    if (job.op === "encrypt") {
      const e = new Encrypter();
      e.setScryptWorkFactor(job.workFactor);
      e.setPassphrase(job.password);
      const sealed = await e.encrypt(input);
      writeFileSync(job.out, job.armor ? armor.encode(sealed) : sealed);
    } else {
      const d = new Decrypter();
      d.addPassphrase(job.password);
      const text = new TextDecoder("latin1").decode(input.subarray(0, 40));
      const binary = text.startsWith("-----BEGIN") ? armor.decode(new TextDecoder().decode(input)) : input;
      writeFileSync(job.out, await d.decrypt(binary));
    }
  } catch (err) {
    console.error(`${job.op} ${job.in}: ${err}`);
    process.exit(1);
  }
}
